// The platform layer over the simulated bus: filters, reporting rules, reference ownership,
// descriptors, configuration, and where callbacks and completions run.

#include "iusbinterface.h"
#include "iusbinterfaceiterator.h"
#include "simbench.h"

#include <QThread>

#include <condition_variable>
#include <mutex>
#include <QtTest>

using namespace SimFixtures;
using namespace OVD::USB;
using OVD::Sim::SimulatedUsbDevice;

// Lets Qt Test carry the id lists as columns of a data table and QFETCH take them out again.
Q_DECLARE_METATYPE(std::vector<uint32_t>)

namespace {

// A device with the given ids and no interfaces, enough to be matched or passed over by a filter.
std::shared_ptr<SimulatedUsbDevice> otherFunction(uint16_t vendor, uint16_t product)
{
    OVD::Sim::DeviceDescriptor descriptor;
    descriptor.vendorId = vendor;
    descriptor.productId = product;
    return std::make_shared<SimulatedUsbDevice>(descriptor, std::vector<OVD::Sim::InterfaceDescriptor>{});
}

// Packs vendor and product into one sortable number: 0x2A7C and 0x5EE6 give 0x2A7C5EE6, the form
// used in filters_data.
uint32_t idsOf(IUSBDevice* device)
{
    uint16_t vendor = 0, product = 0;
    device->GetDeviceVendor(&vendor);
    device->GetDeviceProduct(&product);
    return uint32_t(vendor) << 16 | product;
}

// The pointer is atomic because the callback stores it on the delivery thread while the test polls
// it from its own.
struct ThreadRecorder {
    static void added(IUSBDevice*, void* refcon) { static_cast<ThreadRecorder*>(refcon)->addedOn = QThread::currentThread(); }
    static void removed(IUSBDevice*, void*) {}
    std::atomic<QThread*> addedOn{nullptr};
};

// Filled by the completion callback. The fields are plain because the completion is expected on
// the thread that reads them, which the async test checks through the thread field. The object
// must outlive the transfer, since the callback writes through the user pointer.
struct AsyncResult {
    static void done(OVDUsbReturn result, uint32_t bytes, void* user)
    {
        auto* self = static_cast<AsyncResult*>(user);
        self->result = result;
        self->bytes = bytes;
        self->thread = QThread::currentThread();
        self->calls++;
    }
    OVDUsbReturn result = OVDUsb_Error;
    uint32_t bytes = 0;
    QThread* thread = nullptr;
    int calls = 0;
};

// The top bit of the type gives the direction, as in any USB setup packet: 0xC1 reads into data,
// 0x41 writes from it. Both timeouts are one second, so a device that does not answer cannot hold
// the test up for long.
OVDUsbReturn vendorRequest(IUSBDevice* device, uint8_t type, uint8_t code, uint16_t length = 0, void* data = nullptr)
{
    OVDUsb_DevRequest request;
    request.bmRequestType = type;
    request.bRequest = code;
    request.wLength = length;
    request.pData = data;
    request.noDataTimeout = request.completionTimeout = 1000;
    return device->DeviceRequest(&request);
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a _data slot to supply the rows
// for the test of the same name. Each test builds its own SimBench, so none depends on what
// another left on the bus.
class tst_USBPlatform : public QObject {
    Q_OBJECT

private slots:
    void filters_data();
    void filters();
    void referencesAndRemoval();
    void serialNumber_data();
    void serialNumber();
    void configuration();
    void asyncCompletionOnDeliveryThread();
    void laterArrivalsOnTheDeliveryThread();
};

void tst_USBPlatform::filters_data()
{
    QTest::addColumn<std::vector<uint32_t>>("vendors");
    QTest::addColumn<std::vector<uint32_t>>("products");
    QTest::addColumn<std::vector<uint32_t>>("reported");
    QTest::addColumn<bool>("nullMatch");

    // Vendor in the upper half, product in the lower, as idsOf packs them. These are the four
    // devices that filters plugs in.
    const uint32_t pixavon = 0x2A7C5EE6, bootloader = 0x2A7C5E86, foreign = 0x12345EE6, other = 0x2A7C1111;
    using Ids = std::vector<uint32_t>;
    QTest::newRow("one vendor, one product") << Ids{0x2A7C} << Ids{0x5EE6} << Ids{pixavon} << false;
    QTest::newRow("two product ids") << Ids{0x2A7C} << Ids{0x5EE6, 0x5E86} << Ids{pixavon, bootloader} << false;
    // Vendor and product are checked independently. Matching by position would accept only 0x2A7C
    // with 0x5EE6 and 0x1234 with 0x1111, and so report one device; as lists, three of the four
    // pass and only the bootloader's 0x5E86 is left out.
    QTest::newRow("lists, not pairs") << Ids{0x2A7C, 0x1234} << Ids{0x5EE6, 0x1111}
                                      << Ids{pixavon, foreign, other} << false;
    // An empty product list sets no condition on the product.
    QTest::newRow("vendor only") << Ids{0x1234} << Ids{} << Ids{foreign} << false;
    // The flag is needed because empty lists alone would still pass a match structure; this row
    // passes a null pointer instead.
    QTest::newRow("null match: everything") << Ids{} << Ids{} << Ids{pixavon, bootloader, foreign, other} << true;
}

void tst_USBPlatform::filters()
{
    QFETCH(std::vector<uint32_t>, vendors);
    QFETCH(std::vector<uint32_t>, products);
    QFETCH(std::vector<uint32_t>, reported);
    QFETCH(bool, nullMatch);

    SimBench bench;
    bench.plug();
    SimulatedPixavon::Config unprogrammed = smallConfig();
    unprogrammed.startInBootloader = true;
    bench.plug(unprogrammed);
    bench.bus->plug(otherFunction(0x1234, 0x5EE6));
    bench.bus->plug(otherFunction(0x2A7C, 0x1111));

    // The structure points into the vectors fetched above, which therefore have to stay alive and
    // unchanged while the bench starts.
    OVDUsb_DeviceMatch match;
    match.vendorIds = vendors.data();
    match.vendorIdCount = uint32_t(vendors.size());
    match.productIds = products.data();
    match.productIdCount = uint32_t(products.size());
    QVERIFY(bench.start(nullMatch ? nullptr : &match));
    // Everything already attached is reported before the install returns.
    std::vector<uint32_t> seen;
    for (IUSBDevice* device : bench.arrived)
        seen.push_back(idsOf(device));
    // Both sides are sorted, so the test does not depend on the order in which devices are
    // reported.
    std::sort(seen.begin(), seen.end());
    std::sort(reported.begin(), reported.end());
    QCOMPARE(seen, reported);
}

void tst_USBPlatform::referencesAndRemoval()
{
    SimBench bench;
    auto first = bench.plug();
    auto second = bench.plug();
    QVERIFY(bench.start());
    QCOMPARE(bench.arrived.size(), size_t(2));
    IUSBDevice* gone = bench.arrived[0];
    IUSBDevice* kept = bench.arrived[1];
    // From here the test accounts for both references itself: each Release below must return 0,
    // which shows that nobody else still holds the device.
    bench.arrived.clear();
    QCOMPARE(gone->USBDeviceOpen(), OVDUsb_Success);

    bench.bus->unplug(first);
    QVERIFY(bench.removals.empty()); // through the event loop only
    // This macro runs the event loop while it waits, which is what lets the removal through.
    QTRY_COMPARE(bench.removals.size(), size_t(1));
    QVERIFY(bench.removals.front() == gone);
    // A device that has gone answers as such, and the layer has let go of it.
    uint8_t flag = 0;
    QCOMPARE(vendorRequest(gone, 0xC1, 16, 1, &flag), OVDUsb_NoDevice);
    // Closing still succeeds after the unplug, so a client can tidy up in the usual order; only
    // opening again is refused.
    QCOMPARE(gone->USBDeviceClose(), OVDUsb_Success);
    QCOMPARE(gone->USBDeviceOpen(), OVDUsb_NoDevice);
    QCOMPARE(gone->Release(), 0u);

    // Uninstalling reports no removal but drops the layer's reference.
    OVDUsb_UninstallDeviceNotification(bench.notification);
    bench.notification = nullptr;
    // Gives a removal that was wrongly queued the chance to arrive before the count is checked; it
    // must still be 1, from the unplug above.
    SimBench::settle();
    QCOMPARE(bench.removals.size(), size_t(1));
    QCOMPARE(kept->Release(), 0u);
    (void)second;
}

// Room is counted in UTF-16 units, not bytes. The rows rely on the bench's default serial number
// being 20 units long, and the first one shows that no space for a terminator is required.
void tst_USBPlatform::serialNumber_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("result");
    QTest::newRow("exactly the length") << 20 << int(OVDUsb_Success);
    QTest::newRow("one short") << 19 << int(OVDUsb_BufferTooSmall);
    QTest::newRow("generous") << 64 << int(OVDUsb_Success);
}

void tst_USBPlatform::serialNumber()
{
    QFETCH(int, room);
    QFETCH(int, result);

    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    // The filler makes any write visible: when the buffer is too small, its first unit must still
    // be 0xBEEF.
    std::vector<uint16_t> buffer(size_t(room), 0xBEEF);
    // Goes in as the capacity and comes back as the length. With room for 64 it returns as 20; on
    // failure it keeps the capacity passed in.
    uint32_t length = uint32_t(room);
    QCOMPARE(int(bench.arrived.front()->GetDeviceSerialNumber(buffer.data(), &length)), result);
    if (result != OVDUsb_Success) {
        QCOMPARE(length, uint32_t(room));
        QVERIFY(buffer.front() == 0xBEEF);
        return;
    }
    const std::u16string serial = sim->serialNumber();
    QCOMPARE(length, uint32_t(serial.size()));
    QVERIFY(std::equal(serial.begin(), serial.end(), buffer.begin()));
    QCOMPARE(bench.arrived.front()->GetDeviceSerialNumber(nullptr, &length), OVDUsb_BadArgument);
}

void tst_USBPlatform::configuration()
{
    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    IUSBDevice* device = bench.arrived.front();
    // Starts at a value other than 0, so that the later comparison with 0 proves that the call
    // wrote it.
    uint8_t index = 0xAA;
    QCOMPARE(device->GetConfigurationIndex(&index), OVDUsb_Error);
    QCOMPARE(device->GetConfigurationIndex(nullptr), OVDUsb_BadArgument);
    // The device is not open yet, so these two lines also fix the order of the checks: an index
    // that does not exist is reported before the missing open.
    QCOMPARE(device->SetConfigurationByIndex(1), OVDUsb_ConfigNotFound);
    QCOMPARE(device->SetConfigurationByIndex(0), OVDUsb_NotOpen);
    QCOMPARE(device->USBDeviceOpen(), OVDUsb_Success);

    // Counts the standard SET_CONFIGURATION requests (type 0, request 9) that reached the device,
    // so that the test sees the traffic and not just the return codes.
    auto setConfigurations = [&] {
        int count = 0;
        for (const auto& entry : sim->requestLog())
            count += entry.setup.bmRequestType == 0 && entry.setup.bRequest == 9;
        return count;
    };
    QCOMPARE(device->SetConfigurationByIndex(0), OVDUsb_Success);
    QCOMPARE(device->SetConfigurationByIndex(0), OVDUsb_Success);
    QCOMPARE(setConfigurations(), 1); // the active configuration is not selected again
    QCOMPARE(device->GetConfigurationIndex(&index), OVDUsb_Success);
    QCOMPARE(index, uint8_t(0));

    // Interfaces exist once configured; a second claim of the same interface is refused.
    OVDUsb_FindInterfaceRequest find;
    IUSBInterfaceIterator* iterator = nullptr;
    QCOMPARE(device->CreateInterfaceIterator(&find, &iterator), OVDUsb_Success);
    IUSBInterface* a = nullptr;
    QVERIFY(iterator->Next(&a));
    IUSBInterface* none = nullptr;
    // The device has a single interface, so the second step must find nothing.
    QVERIFY(!iterator->Next(&none));
    iterator->Release();
    // A second iterator hands out another object for the same interface, which is how the claim
    // can be contested below.
    QCOMPARE(device->CreateInterfaceIterator(&find, &iterator), OVDUsb_Success);
    IUSBInterface* b = nullptr;
    QVERIFY(iterator->Next(&b));
    iterator->Release();
    QCOMPARE(a->USBInterfaceOpen(), OVDUsb_Success);
    QCOMPARE(b->USBInterfaceOpen(), OVDUsb_ExclusiveAccess);
    uint8_t direction = 0, type = 0, interval = 0;
    uint16_t packet = 0;
    // Pipes count from 1 and this interface has two, so 0 and 3 lie just outside the range on
    // either side.
    QCOMPARE(a->GetPipeProperties(0, &direction, &type, &packet, &interval), OVDUsb_UnknownPipe);
    QCOMPARE(a->GetPipeProperties(3, &direction, &type, &packet, &interval), OVDUsb_UnknownPipe);
    QCOMPARE(a->GetPipeProperties(1, &direction, &type, &packet, &interval), OVDUsb_Success);
    QCOMPARE(int(direction), int(kOVDUsbDirectionIn));
    QCOMPARE(int(type), int(kOVDUsbTransferBulk));
    QCOMPARE(int(packet), 64);
    a->Release();
    b->Release();
    QCOMPARE(device->USBDeviceClose(), OVDUsb_Success);
}

void tst_USBPlatform::asyncCompletionOnDeliveryThread()
{
    SimBench bench;
    auto sim = bench.plug();
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    // Known bytes at the start of the EEPROM, to be recognised in the bulk read below.
    QVERIFY(sim->writeEepromBytes(0, 0, data));
    QVERIFY(bench.start());
    IUSBDevice* device = bench.arrived.front();
    QCOMPARE(device->USBDeviceOpen(), OVDUsb_Success);
    QCOMPARE(device->SetConfigurationByIndex(0), OVDUsb_Success);
    OVDUsb_FindInterfaceRequest find;
    IUSBInterfaceIterator* iterator = nullptr;
    QCOMPARE(device->CreateInterfaceIterator(&find, &iterator), OVDUsb_Success);
    IUSBInterface* interface = nullptr;
    QVERIFY(iterator->Next(&interface));
    iterator->Release();
    QCOMPARE(interface->USBInterfaceOpen(), OVDUsb_Success);

    uint8_t firstPage[4] = {0, 0, 0, 0};
    // Both requests have to succeed before the bulk read, which then returns 64 bytes beginning
    // with the eight written above.
    QCOMPARE(vendorRequest(device, 0x41, 49), OVDUsb_Success);
    QCOMPARE(vendorRequest(device, 0x41, 58, 4, firstPage), OVDUsb_Success);
    // The buffer and the result object are handed to a transfer that ends after the call returns,
    // so both must live until its completion has been seen.
    uint8_t buffer[64] = {};
    AsyncResult read;
    QCOMPARE(interface->ReadPipeAsync(1, buffer, sizeof buffer, &AsyncResult::done, &read), OVDUsb_Success);
    QCOMPARE(read.calls, 0); // never from within the call
    QTRY_COMPARE(read.calls, 1);
    QCOMPARE(read.result, OVDUsb_Success);
    QCOMPARE(read.bytes, 64u);
    QVERIFY(read.thread == QThread::currentThread());
    // Compares the eight known bytes only; the rest of the 64 is not checked.
    QVERIFY(std::equal(data.begin(), data.end(), buffer));

    // Data the device does not expect: it stalls the pipe.
    AsyncResult write;
    QCOMPARE(interface->WritePipeAsync(2, buffer, sizeof buffer, &AsyncResult::done, &write), OVDUsb_Success);
    QTRY_COMPARE(write.calls, 1);
    QCOMPARE(write.result, OVDUsb_PipeStalled);
    QCOMPARE(interface->ClearPipeStallBothEnds(2), OVDUsb_Success);
    // Pipe 2 is the OUT pipe, so a read on it is refused in the call itself.
    QCOMPARE(interface->ReadPipeAsync(2, buffer, 4, &AsyncResult::done, &write), OVDUsb_BadArgument);
    interface->Release();
    device->USBDeviceClose();
}

void tst_USBPlatform::laterArrivalsOnTheDeliveryThread()
{
    SimBench bench;
    QThread thread;
    // Waits until the thread's event loop exists, through a lock that the thread sanitizer sees:
    // the loop's wake-up descriptor is made on the new thread, and Qt hands it over with a
    // QMutex that the sanitizer cannot see.
    std::mutex startMutex;
    std::condition_variable startCondition;
    bool started = false;
    // Without a context object the lambda runs directly on the thread that emits the signal, here
    // the new one.
    connect(&thread, &QThread::started, [&] {
        std::lock_guard<std::mutex> lock(startMutex);
        started = true;
        startCondition.notify_one();
    });
    thread.start();
    {
        std::unique_lock<std::mutex> lock(startMutex);
        // The predicate covers a thread that started before this wait began, as well as spurious
        // wake-ups.
        startCondition.wait(lock, [&] { return started; });
    }
    ThreadRecorder recorder;
    _OVDUsb_Notifier* notifier = OVDUsb_InstallDeviceNotification(&ThreadRecorder::added, &recorder,
                                                                   &ThreadRecorder::removed, &recorder, nullptr, &thread);
    QVERIFY(notifier);
    // Plugged in after the install, so this arrival has to be delivered through the other thread's
    // loop and is not part of the initial report.
    bench.plug();
    QTRY_VERIFY(recorder.addedOn.load() != nullptr);
    QVERIFY(recorder.addedOn.load() == &thread);
    // The thread's end closes its loop's wake-up descriptor, which this thread wrote to last (the
    // uninstall's and quit's wake-ups); those hand-overs, too, go through a lock the sanitizer
    // sees: the thread takes it when it finishes, before its loop is taken down, and this thread
    // takes it again after wait(), before the thread object (and this connection) goes.
    std::mutex endMutex;
    // The QThread object belongs to the test's thread, so an automatic connection would queue the
    // lambda there; a direct one makes the finishing thread take the lock.
    connect(&thread, &QThread::finished, &thread, [&] { std::lock_guard<std::mutex> lock(endMutex); },
            Qt::DirectConnection);
    {
        // The lock must be released before wait(): the finishing thread needs it, and holding it
        // across the wait would deadlock.
        std::lock_guard<std::mutex> lock(endMutex);
        OVDUsb_UninstallDeviceNotification(notifier);
        thread.quit();
    }
    thread.wait();
    std::lock_guard<std::mutex> ended(endMutex);
}

// Provides a QCoreApplication without a GUI, which is enough for the event loop that the tests
// deliver through.
QTEST_GUILESS_MAIN(tst_USBPlatform)
#include "tst_usbplatform.moc"
