// The libusb binding and the XMEGA protocol through the real libusb-1.0 (its usbfs backend and
// its udev hotplug monitor) over the usbfs emulator, answered by the simulated Pixavon: arrival
// and removal, the protocol's set-up, EEPROM transfers, the endpoint and configuration cases a
// kernel presents, and what an unplug in the middle of a transfer looks like to the host.

#include "demofirmware.h"
#include "iusbdevice.h"
#include "iusbinterface.h"
#include "iusbinterfaceiterator.h"
#include "ovdusbnotification.h"
#include "pixavonxmegausbdevice.h"
#include "pixavonxmegausbnotifier.h"
#include "qtxmegausbnotifier.h"
#include "simulatedbus.h"
#include "simulatedpixavon.h"
#include "usbfsemulator.h"
#include "virtualclock.h"
#include "withoutpermissionoverride.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

using namespace OVD::USB;
using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using UsbfsEmulation::UsbfsEmulator;
namespace DF = OVD::Pixavon::DemoFirmware;

namespace {

// Lets PixavonPtr own a protocol object by giving it back through release() instead of delete.
// unique_ptr never calls its deleter on null, so the check matters only for a direct call.
struct ReleaseDevice {
    void operator()(XmegaUSBDevice* device) const
    {
        if (device)
            device->release();
    }
};
using PixavonPtr = std::unique_ptr<PixavonXmegaUSBDevice, ReleaseDevice>;

// 1 MiB of EEPROM: quick to make.
SimulatedPixavon::Config smallConfig()
{
    SimulatedPixavon::Config config;
    // Size, sector and page in bytes, the same order as in olderPixavon(): 16 sectors of 256
    // pages, 4096 pages in all. The sector and page numbers in the tests on this device count in
    // these units.
    config.eeproms = {SimulatedPixavon::EepromGeometry{1024 * 1024, 64 * 1024, 256}};
    return config;
}

// A Pixavon on release 1.1 whose processor starts: the demo images in a full-size EEPROM,
// made once.
std::shared_ptr<SimulatedPixavon> olderPixavon()
{
    SimulatedPixavon::Config config;
    // Built on the first call with that call's default uuid and handed to every later device, so a
    // uuid chosen per call would not reach the image.
    static const std::vector<uint8_t> eeprom = DF::makeEeprom(DF::Generation::Older, config.uuid);
    config.eeproms = {SimulatedPixavon::EepromGeometry{DF::kEepromSize, DF::kSectorSize, DF::kPageSize}};
    auto pixavon = std::make_shared<SimulatedPixavon>(config);
    pixavon->setEepromContents(0, eeprom);
    return pixavon;
}

// CPU time of the whole process, every thread included, so work done on libusb's event thread
// counts as well. Only the difference between two calls means anything; 2 s and 500000000 ns give
// 2.5.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Vendor in the upper half, product in the lower: 0x2A7C and 0x5EE6 give 0x2A7C5EE6. The results
// of the two calls are ignored; a getter that writes nothing leaves its half at 0, which then
// fails the comparison. The cast comes before the shift because a uint16_t would be promoted to a
// signed int.
uint32_t idsOf(IUSBDevice* device)
{
    uint16_t vendor = 0, product = 0;
    device->GetDeviceVendor(&vendor);
    device->GetDeviceProduct(&product);
    return uint32_t(vendor) << 16 | product;
}

// Platform arrivals and removals of Pixavons, through the backend factory (libusb: no simulated
// bus is installed).
class Watch {
public:
    bool start(std::vector<uint32_t> products = {0x5EE6})
    {
        // The match takes a pointer into this list, so the ids are kept in a member, which lives
        // as long as the Watch, and not in the parameter, which is gone when start() returns.
        productIds = std::move(products);
        OVDUsb_DeviceMatch match;
        match.vendorIds = &vendorId;
        match.vendorIdCount = 1;
        match.productIds = productIds.data();
        match.productIdCount = uint32_t(productIds.size());
        // Both callbacks get this object's address as their context, so a started Watch must not
        // move until its destructor has uninstalled the notification.
        notification = OVDUsb_InstallDeviceNotification(&added, this, &removed, this, &match, nullptr);
        return notification != nullptr;
    }
    // Uninstalling comes first, so that no callback adds to the lists while the loop gives back
    // the references that added() took.
    ~Watch()
    {
        OVDUsb_UninstallDeviceNotification(notification);
        for (IUSBDevice* device : arrived)
            device->Release();
    }

    // Holds one reference per entry, which keeps a device object usable after its removal.
    std::vector<IUSBDevice*> arrived;
    // Bare pointers without a reference of their own; they stay valid because arrived still holds
    // the same devices. Tests compare them by address.
    std::vector<IUSBDevice*> removals;

private:
    static void added(IUSBDevice* device, void* self)
    {
        // The tests use the pointer long after this callback has returned, so it needs a reference
        // of its own.
        device->AddRef();
        static_cast<Watch*>(self)->arrived.push_back(device);
    }
    static void removed(IUSBDevice* device, void* self) { static_cast<Watch*>(self)->removals.push_back(device); }

    // A member and not a constant in start(), because the match takes its address.
    uint32_t vendorId = 0x2A7C;
    std::vector<uint32_t> productIds;
    _OVDUsb_Notifier* notification = nullptr;
};

// Sends one control request straight through the device, past the protocol object. done receives
// the transferred length whatever the result, so a caller can tell a short reply from a full one.
OVDUsbReturn request(IUSBDevice* device, uint8_t type, uint8_t code, uint16_t length, void* data,
                     uint32_t* done = nullptr, uint16_t value = 0)
{
    OVDUsb_DevRequest r;
    r.bmRequestType = type;
    r.bRequest = code;
    r.wValue = value;
    r.wLength = length;
    r.pData = data;
    r.noDataTimeout = r.completionTimeout = 1000;
    const OVDUsbReturn result = device->DeviceRequest(&r);
    if (done)
        *done = r.wLenDone;
    return result;
}

// Byte i is seed + 7 * i + i / 256, cut to 8 bits: with seed 5, byte 0 is 5, byte 1 is 12 and byte
// 256 is 6. Without the last term every 256-byte page would be the same, since 7 * 256 is a
// multiple of 256, and swapped pages would go unnoticed.
std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

// Counts over the whole log, so a test clears the log right before the write it measures. Each
// comparison adds 0 or 1.
int zeroLengthWrites(const SimulatedPixavon& pixavon)
{
    int count = 0;
    for (const auto& entry : pixavon.requestLog())
        count += entry.kind == SimulatedPixavon::LogEntry::Kind::BulkOut && entry.length == 0;
    return count;
}

// Collects the Qt notifier's handles.
class HandleWatch : public QtXmegaUSBNotifier<PixavonXmegaUSBDevice>::Delegate {
public:
    using Handle = QtXmegaUSBDevice<PixavonXmegaUSBDevice>;
    void onDeviceAdded(const Handle& handle) override { added.push_back(handle); }
    void onDeviceRebooted(const Handle&) override {}
    void onDeviceRemoved(const Handle& handle) override { removed.push_back(handle); }
    std::vector<Handle> added;
    std::vector<Handle> removed;
};

} // namespace

// One bus and one emulator serve all the tests. Between tests cleanup() restores the default
// options, unplugs everything and waits until the nodes are closed. A test that needs other
// options sets them before it plugs its device.
class tst_LibusbDevices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void arrivalAndRemoval_data();
    void arrivalAndRemoval();
    void protocolSetUp();
    void eepromWriteAndReadBack_data();
    void eepromWriteAndReadBack();
    void kernelDriverIsDetachedAndGivenBack();
    void configuration_data();
    void configuration();
    void stalledEndpoint();
    void shortReply();
    void timeout();
    void handlesFollowTheDeviceAcrossReenumeration();
    void unplugDuringTransfer_data();
    void unplugDuringTransfer();
    void idleCostsNoCpu();
    void notAccessible();

private:
    // A Pixavon with a running processor.
    std::shared_ptr<SimulatedPixavon> plug();
    // A quick one with 1 MiB of blank EEPROM (its processor does not start).
    std::shared_ptr<SimulatedPixavon> plugSmall();
    PixavonPtr openPixavon(Watch& watch, size_t index = 0);

    std::shared_ptr<SimulatedBus> bus;
    std::unique_ptr<UsbfsEmulator> emulator;
};

void tst_LibusbDevices::initTestCase()
{
    // Done before anything else, so that a value inherited from the shell cannot reach these
    // tests.
    qunsetenv("PIXAVON_SIMULATOR");
    std::string why;
    // A skip in initTestCase() skips every test of the class and leaves emulator null.
    if (!UsbfsEmulator::preloadActive(&why))
        QSKIP(why.c_str());
    bus = std::make_shared<SimulatedBus>();
    emulator = std::make_unique<UsbfsEmulator>(bus);
    QVERIFY2(emulator->isReady(&why), why.c_str());
}

void tst_LibusbDevices::cleanup()
{
    // Without an emulator nothing was plugged in, and there is nothing to put back.
    if (!emulator)
        return;
    emulator->setOptions(UsbfsEmulator::Options());
    bus->unplugAll();
    // waitUntilClosed(0) asks without blocking, and qWaitFor runs the event loop between the tries
    // for up to 5 s. One long blocking wait would hold up whatever this thread's event loop still
    // has to deliver.
    const bool closed = QTest::qWaitFor([this] { return emulator->waitUntilClosed(0); }, 5000);
    QString open;
    // The state of each node is written down before the check, so that a failure names the node
    // and shows whether it still has clients.
    for (const auto& device : emulator->devices()) {
        const auto c = device->counters();
        open += QStringLiteral("%1: unplugged %2 finished %3 clients %4 opened %5; ")
                    .arg(QString::fromStdString(device->node()))
                    .arg(device->isUnplugged())
                    .arg(device->isFinished())
                    .arg(c.clients)
                    .arg(c.opened);
    }
    QVERIFY2(closed, qPrintable("a device node is still open after the test: " + open));
    // Reached only once every node is closed. Asking isReady() again here pins a broken emulator
    // on the test that has just run and not on the next one.
    emulator->collect();
    std::string why;
    QVERIFY2(emulator->isReady(&why), why.c_str());
}

void tst_LibusbDevices::cleanupTestCase()
{
    // The emulator was built on the bus, so it goes first.
    emulator.reset();
    bus.reset();
}

std::shared_ptr<SimulatedPixavon> tst_LibusbDevices::plug()
{
    auto pixavon = olderPixavon();
    bus->plug(pixavon);
    return pixavon;
}

std::shared_ptr<SimulatedPixavon> tst_LibusbDevices::plugSmall()
{
    auto pixavon = std::make_shared<SimulatedPixavon>(smallConfig());
    bus->plug(pixavon);
    return pixavon;
}

// Null when fewer than index + 1 devices have arrived or when the protocol's set-up fails, so
// callers check the result. Every call makes a new protocol object, even for a device that already
// has one; stalledEndpoint() relies on that.
PixavonPtr tst_LibusbDevices::openPixavon(Watch& watch, size_t index)
{
    if (watch.arrived.size() <= index)
        return nullptr;
    return PixavonPtr(static_cast<PixavonXmegaUSBDevice*>(PixavonXmegaUSBDevice::createInstance(watch.arrived[index])));
}

void tst_LibusbDevices::arrivalAndRemoval_data()
{
    QTest::addColumn<bool>("beforeInstall");
    QTest::newRow("attached before the watch starts") << true;
    QTest::newRow("plugged in later") << false;
}

void tst_LibusbDevices::arrivalAndRemoval()
{
    QFETCH(bool, beforeInstall);
    std::shared_ptr<SimulatedPixavon> pixavon;
    // Another vendor's device on the same bus is never reported.
    OVD::Sim::DeviceDescriptor foreign;
    // The product id is the Pixavon's own, so only the vendor tells the two apart. A match on the
    // product alone would make the arrival counts below 2 instead of 1.
    foreign.vendorId = 0x1234;
    foreign.productId = 0x5EE6;
    auto other = std::make_shared<OVD::Sim::SimulatedUsbDevice>(foreign, std::vector<OVD::Sim::InterfaceDescriptor>{});
    bus->plug(other);
    if (beforeInstall)
        pixavon = plug();
    Watch watch;
    QVERIFY(watch.start());
    if (beforeInstall) {
        // Reported before the install returned.
        QCOMPARE(watch.arrived.size(), size_t(1));
    } else {
        // Empty at this point shows that the later arrival comes from hotplug and not from the
        // listing made during the install.
        QVERIFY(watch.arrived.empty());
        pixavon = plug();
        QTRY_COMPARE(watch.arrived.size(), size_t(1));
    }
    IUSBDevice* device = watch.arrived.front();
    QCOMPARE(idsOf(device), 0x2A7C5EE6u);
    uint16_t serial[64] = {};
    // In: the room in 16-bit units. Out: the number of characters, which the string below takes as
    // its length, so no terminator is needed.
    uint32_t length = 64;
    QCOMPARE(device->GetDeviceSerialNumber(serial, &length), OVDUsb_Success);
    QCOMPARE(std::u16string(reinterpret_cast<char16_t*>(serial), length), pixavon->serialNumber());

    bus->unplug(pixavon);
    QTRY_COMPARE(watch.removals.size(), size_t(1));
    // The removal has to name the very object that was reported on arrival, not a new one for the
    // same device.
    QCOMPARE(watch.removals.front(), device);
    // Gives a stray second arrival time to show up before the count is checked once more.
    QTest::qWait(50);
    QCOMPARE(watch.arrived.size(), size_t(1));
}

void tst_LibusbDevices::protocolSetUp()
{
    // Plugged in before the watch starts, so the arrival is reported inside start() and can be
    // checked without waiting. The tests below that use a Watch keep this order.
    auto pixavon = plug();
    Watch watch;
    QVERIFY(watch.start());
    QCOMPARE(watch.arrived.size(), size_t(1));
    PixavonPtr device = openPixavon(watch);
    QVERIFY2(device, "the set-up failed over libusb");
    QCOMPARE(device->interfaceNumber(), uint8_t(0));
    QCOMPARE(device->bulkInPacketSize(), uint16_t(64));
    QCOMPARE(device->bulkOutPacketSize(), uint16_t(64));
    XmegaUSBDevice::UUID uuid;
    QVERIFY(device->getDeviceUUID(uuid));
    QVERIFY(uuid.bytes == pixavon->uuid());
    // Starts with the wrong value, so a call that succeeds without writing the flag still fails
    // the test.
    bool bootloader = true;
    QVERIFY(device->isInBootloader(bootloader));
    QVERIFY(!bootloader);
    QVERIFY(device->isCPUReady());
    QCOMPARE(device->protocolVersion(), SimulatedPixavon::Config().mailboxProtocolVersion);
    // The emulated kernel saw the interface claimed by usbfs.
    auto node = emulator->deviceFor(pixavon);
    QVERIFY(node);
    QCOMPARE(node->boundDriver(), std::string("usbfs"));
    QCOMPARE(node->counters().clients, 1);
    // The watch still holds its reference to the USB device here; giving up the protocol object
    // alone must close the node.
    device.reset();
    QTRY_COMPARE(node->counters().clients, 0);
}

void tst_LibusbDevices::eepromWriteAndReadBack_data()
{
    QTest::addColumn<uint32_t>("length");
    QTest::addColumn<int>("zeroLengthPackets");
    // Page 256, packet 64. The closing zero-length packet of every write, and one more after a
    // chunk that is a whole number of packets but not of pages.
    QTest::newRow("two chunks, the second whole packets: ZLP") << 40000u << 2;
    // 960 bytes are 15 packets of 64 but 3.75 pages of 256, so the extra zero-length packet is
    // due. The 40000 of the row above are 625 packets and 156.25 pages.
    QTest::newRow("whole packets, not pages: ZLP") << 960u << 2;
    // 4 pages and 16 packets exactly: only the closing zero-length packet.
    QTest::newRow("whole pages") << 1024u << 1;
    // 15 packets and 40 bytes: the short packet itself ends the data, and only the closing one
    // follows.
    QTest::newRow("short last packet") << 1000u << 1;
}

void tst_LibusbDevices::eepromWriteAndReadBack()
{
    QFETCH(uint32_t, length);
    QFETCH(int, zeroLengthPackets);
    auto pixavon = plugSmall();
    Watch watch;
    QVERIFY(watch.start());
    PixavonPtr device = openPixavon(watch);
    QVERIFY(device);

    // Page 768 times 256 bytes is 196608, the first byte of sector 3 counted from 0. The longest
    // row, 40000 bytes, fits into that sector's 65536, so erasing one sector is enough.
    const uint32_t firstPage = 3 * 256; // inside the fourth sector
    // The seed differs from row to row (40000 gives 64, 960 gives 192, 1024 gives 0, 1000 gives
    // 232), so data left over from another row would not match.
    const std::vector<uint8_t> data = pattern(length, uint8_t(length));
    QVERIFY(device->beginEepromSession());
    QVERIFY(device->setSelectedEeprom(0));
    QVERIFY(device->eraseEepromSectors(3, 1));
    // A failed query counts as not finished and is asked again until the 5 s are over. pending
    // starts at 1, so an answer that leaves it alone does not pass for a finished erase.
    QVERIFY(QTest::qWaitFor(
        [&] {
            uint32_t pending = 1, done = 0, extra = 0;
            bool valid = false;
            return device->getEepromEraseProgress(pending, valid, done, extra) && pending == 0;
        },
        5000));
    // Set-up and erase are in the log too; from here on it holds only what the write sends.
    pixavon->clearRequestLog();
    QVERIFY(device->writeEeprom(firstPage, length, data.data(), nullptr));
    QCOMPARE(zeroLengthWrites(*pixavon), zeroLengthPackets);
    // writeEeprom() returning does not mean that the EEPROM has finished programming, so the busy
    // flag has to clear before the data is read back.
    QVERIFY(QTest::qWaitFor(
        [&] {
            bool busy = true;
            return device->eepromWriteInProgress(busy) && !busy;
        },
        5000));
    std::vector<uint8_t> back(length);
    QVERIFY(device->readEeprom(firstPage, length, back.data(), nullptr));
    QVERIFY(device->endEepromSession());
    QVERIFY(back == data);
    // Looks into the simulated EEPROM directly, by byte and not by page. Reading back through the
    // protocol alone would miss an address that is wrong in the same way for writing and reading.
    QVERIFY(pixavon->readEepromBytes(0, uint64_t(firstPage) * 256, length) == data);
}

void tst_LibusbDevices::kernelDriverIsDetachedAndGivenBack()
{
    UsbfsEmulator::Options options;
    options.kernelDriver = "pixavon-hid";
    emulator->setOptions(options);
    auto pixavon = plug();
    Watch watch;
    QVERIFY(watch.start());
    auto node = emulator->deviceFor(pixavon);
    QVERIFY(node);
    // Watching alone must leave the kernel driver bound; only the claim made by opening may detach
    // it.
    QCOMPARE(node->boundDriver(), std::string("pixavon-hid"));

    PixavonPtr device = openPixavon(watch);
    QVERIFY2(device, "the claim did not detach the kernel driver");
    QCOMPARE(node->boundDriver(), std::string("usbfs"));
    QCOMPARE(node->counters().driverDetached, 1);
    QVERIFY(device->isCPUReady());

    device.reset();
    // Checked without waiting: the driver has to be back by the time release() returns.
    QCOMPARE(node->boundDriver(), std::string("pixavon-hid"));
    QCOMPARE(node->counters().driverReattached, 1);
}

void tst_LibusbDevices::configuration_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<int>("setConfigurations");
    QTest::newRow("already configured: not set again") << true << 0;
    QTest::newRow("unconfigured: set") << false << 1;
}

void tst_LibusbDevices::configuration()
{
    QFETCH(bool, configured);
    QFETCH(int, setConfigurations);
    UsbfsEmulator::Options options;
    options.configured = configured;
    emulator->setOptions(options);
    auto pixavon = plug();
    // Makes sure the option has reached the device before anything is opened; 0 is the USB value
    // for an unconfigured device.
    QCOMPARE(pixavon->configurationValue(), uint8_t(configured ? 1 : 0));
    Watch watch;
    QVERIFY(watch.start());
    PixavonPtr device = openPixavon(watch);
    QVERIFY(device);
    // Setting a configuration that is already active would reset the device's endpoint state, so
    // the configured row allows no such request at all.
    QCOMPARE(emulator->deviceFor(pixavon)->counters().setConfiguration, setConfigurations);
    QCOMPARE(pixavon->configurationValue(), uint8_t(1));
    // The index counts from 0 while the configuration value is 1. 0xFF cannot pass for an answer
    // if the call writes nothing.
    uint8_t index = 0xFF;
    QCOMPARE(watch.arrived.front()->GetConfigurationIndex(&index), OVDUsb_Success);
    QCOMPARE(index, uint8_t(0));
    QVERIFY(device->isCPUReady());
}

void tst_LibusbDevices::stalledEndpoint()
{
    auto pixavon = plugSmall();
    // Address 0x81 is endpoint 1 in the IN direction. It is halted before the open, so the open
    // has something to clear.
    pixavon->stallPipe(0x81);
    Watch watch;
    QVERIFY(watch.start());
    PixavonPtr device = openPixavon(watch);
    QVERIFY(device);
    // Opening the interface cleared both bulk pipes' halts on the device.
    QCOMPARE(emulator->deviceFor(pixavon)->counters().clearHalt, 2);

    // A request the device refuses stalls the control pipe: a failure, and the next request works.
    pixavon->failRequest(51);
    uint16_t count = 0;
    // The refusal holds for one request only, so the same call fails here and succeeds on the next
    // line.
    QVERIFY(!device->getNumberOfEeproms(count));
    QVERIFY(device->getNumberOfEeproms(count));
    QCOMPARE(count, uint16_t(1));

    // A halted bulk pipe reports a stall until the halt is cleared.
    IUSBDevice* usb = watch.arrived.front();
    (void)usb;
    pixavon->stallPipe(0x81);
    // The session calls work although the bulk pipe is halted; only the read below, which needs
    // that pipe, fails.
    QVERIFY(device->beginEepromSession());
    QVERIFY(device->setSelectedEeprom(0));
    std::vector<uint8_t> back(256);
    QVERIFY(!device->readEeprom(0, 256, back.data(), nullptr));
    // Ended even though the read failed, so that the second protocol object can begin a session of
    // its own.
    QVERIFY(device->endEepromSession());
    PixavonPtr again = openPixavon(watch); // a fresh open clears the halt again
    QVERIFY(again);
    QVERIFY(again->beginEepromSession());
    QVERIFY(again->setSelectedEeprom(0));
    QVERIFY(again->readEeprom(0, 256, back.data(), nullptr));
    QVERIFY(back == pixavon->readEepromBytes(0, 0, 256));
    QVERIFY(again->endEepromSession());
}

void tst_LibusbDevices::shortReply()
{
    plugSmall();
    Watch watch;
    QVERIFY(watch.start());
    PixavonPtr device = openPixavon(watch);
    QVERIFY(device);
    IUSBDevice* usb = watch.arrived.front();
    // The bootloader flag is one byte; asking for 64 gives one.
    uint8_t reply[64];
    // A filler the device does not send here: byte 1 still being 0xEE afterwards shows that
    // nothing was written past the reported length.
    std::memset(reply, 0xEE, sizeof reply);
    uint32_t done = 0;
    // Type 0xC1 is, by the USB standard, a vendor request to an interface with data towards the
    // host.
    QCOMPARE(request(usb, 0xC1, 16, sizeof reply, reply, &done), OVDUsb_Success);
    QCOMPARE(done, 1u);
    QCOMPARE(reply[0], uint8_t(0));
    QCOMPARE(reply[1], uint8_t(0xEE));

    // A bulk read that the device ends early with a short packet reports the bytes it got.
    QVERIFY(device->beginEepromSession());
    QVERIFY(device->setSelectedEeprom(0));
    // 1048576 / 256 - 1 = 4095. Reading 512 bytes from there asks for 256 more than the EEPROM has
    // left.
    const uint32_t lastPage = 1024 * 1024 / 256 - 1;
    std::vector<uint8_t> page(512);
    QVERIFY2(!device->readEeprom(lastPage, 512, page.data(), nullptr), "a short read passed for a whole one");
    QVERIFY(device->endEepromSession());
}

void tst_LibusbDevices::timeout()
{
    auto pixavon = plug();
    Watch watch;
    QVERIFY(watch.start());
    PixavonPtr device = openPixavon(watch);
    QVERIFY(device);
    // No read is open: the device NAKs the bulk IN until the host gives up.
    IUSBInterface* interface = nullptr;
    {
        OVDUsb_FindInterfaceRequest find;
        IUSBInterfaceIterator* iterator = nullptr;
        QCOMPARE(watch.arrived.front()->CreateInterfaceIterator(&find, &iterator), OVDUsb_Success);
        QVERIFY(iterator->Next(&interface));
        // The interface handed out by Next() has its own reference, so it outlives the iterator
        // and is released separately below.
        iterator->Release();
    }
    // The protocol object holds the claim; a second interface object shares it.
    QCOMPARE(interface->USBInterfaceOpen(), OVDUsb_Success);
    uint8_t buffer[64];
    uint32_t size = sizeof buffer;
    QCOMPARE(interface->ReadPipe(device->bulkInPipe(), buffer, &size, 100, 100), OVDUsb_TransactionTimeout);
    // size is the room on the way in and the bytes received on the way out, so a timeout without
    // data must bring it down from 64 to 0.
    QCOMPARE(size, 0u);
    // The read that timed out has to be withdrawn from the kernel. Left pending, it could swallow
    // the data of a later read.
    QCOMPARE(emulator->deviceFor(pixavon)->counters().discarded, 1);
    interface->Release();
    // The pipe and the device are still usable.
    QVERIFY(device->isCPUReady());
}

void tst_LibusbDevices::handlesFollowTheDeviceAcrossReenumeration()
{
    auto pixavon = plug();
    auto* notifier = new QtXmegaUSBNotifier<PixavonXmegaUSBDevice>();
    auto* usb = new PixavonXmegaUSBNotifier();
    usb->detectUnprogrammedDevice();
    HandleWatch watch;
    notifier->setUSBNotifier(usb);
    notifier->setDelegate(&watch);
    // The device is already attached, so its handle is reported before this returns and the count
    // needs no waiting.
    notifier->startUSBNotifier(false);
    QCOMPARE(watch.added.size(), size_t(1));
    // A copy that stays in use through both restarts. currentDevice() is asked anew at each use,
    // because every enumeration brings another device object.
    HandleWatch::Handle handle = watch.added.front();
    // Kept so that the first node can still be compared after the device has moved to a new one.
    const auto firstNode = emulator->deviceFor(pixavon);

    // To the boot loader: a new enumeration with the boot loader's product id and a new address.
    QVERIFY(handle.currentDevice()->rebootToBootloader());
    QTRY_COMPARE(watch.added.size(), size_t(2));
    QCOMPARE(watch.removed.size(), size_t(1));
    const auto bootNode = emulator->deviceFor(pixavon);
    QVERIFY(bootNode != firstNode);
    QVERIFY(bootNode->deviceAddress() != firstNode->deviceAddress());
    uint16_t product = 0;
    QVERIFY(handle.currentDevice()->getProductId(product));
    QCOMPARE(product, uint16_t(0x5E86));
    bool bootloader = false;
    QVERIFY(handle.currentDevice()->isInBootloader(bootloader));
    QVERIFY(bootloader);

    // And back: the same handle works on the application again.
    QVERIFY(handle.currentDevice()->reboot());
    QTRY_COMPARE(watch.added.size(), size_t(3));
    QVERIFY(handle.currentDevice()->getProductId(product));
    QCOMPARE(product, uint16_t(0x5EE6));
    QVERIFY(handle.currentDevice()->isCPUReady());

    // The delegate lives on this stack frame, so it is detached first. The collected handles go
    // next, and the notifier is released last.
    notifier->setDelegate(nullptr);
    watch.added.clear();
    watch.removed.clear();
    handle = HandleWatch::Handle(notifier, handle.uuid());
    notifier->release();
}

void tst_LibusbDevices::unplugDuringTransfer_data()
{
    QTest::addColumn<int>("unplugErrno");
    QTest::newRow("no device") << ENODEV;
    QTest::newRow("I/O error") << EPROTO;
}

void tst_LibusbDevices::unplugDuringTransfer()
{
    QFETCH(int, unplugErrno);
    UsbfsEmulator::Options options;
    // The error with which the emulated kernel ends transfers of a device that has gone. The host
    // has to reach the same end with either value.
    options.unplugErrno = unplugErrno;
    emulator->setOptions(options);
    auto pixavon = plugSmall();
    Watch watch;
    QVERIFY(watch.start());
    PixavonPtr device = openPixavon(watch);
    QVERIFY(device);
    QVERIFY(device->beginEepromSession());
    QVERIFY(device->setSelectedEeprom(0));
    // Two sectors are 131072 bytes, enough for the 100000 written below.
    QVERIFY(device->eraseEepromSectors(0, 2));
    QVERIFY(QTest::qWaitFor(
        [&] {
            uint32_t pending = 1, done = 0, extra = 0;
            bool valid = false;
            return device->getEepromEraseProgress(pending, valid, done, extra) && pending == 0;
        },
        5000));
    // Gone in the middle of the second chunk.
    const std::vector<uint8_t> data = pattern(100000, 5);
    // Armed only after the erase, right before the write. 40000 is less than the 100000 bytes to
    // send, so the write cannot complete before the device goes.
    pixavon->unplugAfterBulkBytes(40000);
    QVERIFY(!device->writeEeprom(0, uint32_t(data.size()), data.data(), nullptr));
    auto node = emulator->deviceFor(pixavon);
    QVERIFY(node->isUnplugged());
    QTRY_COMPARE(watch.removals.size(), size_t(1));
    // Every later request fails at once, without a transfer tried on the gone device.
    const int triedBefore = node->counters().submittedAfterUnplug;
    // One submission may already be on its way when the device disappears. From then on the count
    // has to stand still, which the comparison after the two refused calls checks.
    QVERIFY(triedBefore <= 1);
    uint16_t count = 0;
    QVERIFY(!device->getNumberOfEeproms(count));
    QVERIFY(!device->endEepromSession());
    QCOMPARE(node->counters().submittedAfterUnplug, triedBefore);
    device.reset();
    // The node can only finish after the host has closed it, hence the reset before and the wait
    // here.
    QTRY_VERIFY(node->isFinished());
}

void tst_LibusbDevices::idleCostsNoCpu()
{
    plug();
    Watch watch;
    QVERIFY(watch.start());
    PixavonPtr device = openPixavon(watch);
    QVERIFY(device);
    QVERIFY(device->isCPUReady());
    // The device is open and libusb's event thread watches its node: nothing to do, no CPU.
    QTest::qWait(200);
    // Taken after a pause of 200 ms, so that the work of opening the device is not counted as idle
    // time.
    const double before = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(3000);
    const double used = processCpuSeconds() - before;
    qInfo("idle with a device open: %.1f ms of CPU in %lld ms", used * 1000, clock.elapsed());
    // A node that polls writable all the time spins libusb's event thread: most of a core.
    QVERIFY2(used < 0.3, qPrintable(QStringLiteral("%1 s of CPU while idle").arg(used)));
    QVERIFY(device->isCPUReady());
}

// A node this user may not open: the open is refused once and not tried again (nothing waits),
// the notifier reports the device as present but not accessible, and its removal too.
void tst_LibusbDevices::notAccessible()
{
    // Replaces the real clock before the notifier exists, so that any sleep between two attempts
    // to open would be counted and not waited out.
    VirtualClock clock;
    Clock::Override useClock(clock);
    UsbfsEmulator::Options options;
    options.accessible = false;
    emulator->setOptions(options);

    // The listener is given a reference, so the fields the test needs are copied out during the
    // call.
    struct Report {
        uintptr_t key;
        uint16_t productId;
        bool present;
    };
    std::vector<Report> reports;
    auto* notifier = new QtXmegaUSBNotifier<PixavonXmegaUSBDevice>();
    auto* usb = new PixavonXmegaUSBNotifier();
    usb->setAccessListener([&](const XmegaUSBNotifierBase::RefusedDevice& device, bool present) {
        reports.push_back({device.key, device.productId, present});
    });
    HandleWatch handles;
    notifier->setUSBNotifier(usb);
    notifier->setDelegate(&handles);
    std::shared_ptr<SimulatedPixavon> pixavon;
    {
        // A privileged user could open the node whatever its mode, and the refusal would never
        // happen. The restriction covers both the plugging and the start, and ends with this
        // block.
        UsbfsEmulation::WithoutPermissionOverride asUser;
        QVERIFY2(asUser.ok(), "cannot give up the right to override file permissions");
        pixavon = plug();
        notifier->startUSBNotifier(false);
    }
    QCOMPARE(reports.size(), size_t(1));
    QVERIFY(reports[0].present);
    QCOMPARE(reports[0].productId, uint16_t(0x5EE6));
    QVERIFY(handles.added.empty());
    // A retry would have to sleep first, so no sleep means that the refusal was accepted at once.
    QCOMPARE(clock.sleepCount(), 0);

    bus->unplug(pixavon);
    QTRY_COMPARE(reports.size(), size_t(2));
    QVERIFY(!reports[1].present);
    // The key is what ties a removal to the earlier report, as no device object exists for a
    // refused node.
    QCOMPARE(reports[1].key, reports[0].key);
    notifier->setDelegate(nullptr);
    notifier->release();
}

// A QCoreApplication is enough here: the tests need its event loop for waiting, but no display.
QTEST_GUILESS_MAIN(tst_LibusbDevices)
#include "tst_libusbdevices.moc"
