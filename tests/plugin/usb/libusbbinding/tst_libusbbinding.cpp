// The libusb binding without hardware: its result table, pipes and interfaces from a synthetic
// configuration descriptor, and a clean outcome on a machine without USB devices or subsystem.

#include "libusb/libusbdescriptors.h"
#include "libusb/libusbnotification.h"
#include "libusb/libusbresult.h"

#include <libusb.h>

#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace OVD::USB;

namespace {

// Runs fn with standard error sent to a file and returns what was written.
template <typename Fn>
QByteArray captureStderr(Fn fn)
{
    QTemporaryFile file;
    // An early return here skips fn. The placeholder text then fails the caller's checks on the
    // captured output, so a missing file cannot pass as silence.
    if (!file.open())
        return "<no temporary file>";
    // Anything still buffered belongs to the real standard error and has to leave before the
    // descriptor is switched.
    std::fflush(stderr);
    // dup2 closes what descriptor 2 referred to, so this duplicate is what makes restoring it
    // possible.
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    fn();
    // Flushed while descriptor 2 still points to the file; text left in the buffer would otherwise
    // come out on the restored stream and be missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The duplicated descriptor shares its file offset with the temporary file, so fn's output has
    // left the offset at the end. Without the seek, readAll would start there and return nothing.
    file.seek(0);
    return file.readAll();
}

// Bit 7 of the address gives the direction (0x81 is endpoint 1 IN, 0x02 is endpoint 2 OUT), and
// the low two bits of the attributes give the transfer type.
libusb_endpoint_descriptor endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval = 0)
{
    libusb_endpoint_descriptor e{};
    e.bLength = 7;
    e.bDescriptorType = LIBUSB_DT_ENDPOINT;
    e.bEndpointAddress = address;
    e.bmAttributes = attributes;
    e.wMaxPacketSize = maxPacket;
    e.bInterval = interval;
    return e;
}

// The descriptor keeps a bare pointer into the endpoints, so the vector must outlive it and must
// not be resized afterwards. One value fills class, subclass and protocol, which lets
// matchInterfaces search all three with a single number.
libusb_interface_descriptor setting(uint8_t number, uint8_t alternate, uint8_t cls,
                                    std::vector<libusb_endpoint_descriptor>& endpoints)
{
    libusb_interface_descriptor d{};
    d.bLength = 9;
    d.bDescriptorType = LIBUSB_DT_INTERFACE;
    d.bInterfaceNumber = number;
    d.bAlternateSetting = alternate;
    d.bNumEndpoints = static_cast<uint8_t>(endpoints.size());
    d.bInterfaceClass = cls;
    d.bInterfaceSubClass = cls;
    d.bInterfaceProtocol = cls;
    d.endpoint = endpoints.empty() ? nullptr : endpoints.data();
    return d;
}

// Interface 0 (class 0x0E) with two alternate settings, interface 1 (vendor class 0xFF).
struct SyntheticConfiguration {
    // Built from the bottom up, because each level stores pointers into the one below: endpoints
    // first, then settings, then interfaces, then the configuration. Filling a vector again later
    // could leave the level above with dangling pointers.
    SyntheticConfiguration()
    {
        alt0 = {endpoint(0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 16, 4)};
        // 0x1200 carries more than a size: bits 0 to 10 give 0x200 (512 bytes), and bits 11 and 12
        // hold 2, the additional transactions per microframe. pipesOfSetting expects just the 512.
        alt1 = {endpoint(0x81, LIBUSB_TRANSFER_TYPE_BULK, 0x1200), endpoint(0x02, LIBUSB_TRANSFER_TYPE_BULK, 64),
                endpoint(0x84, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS, 0x0400, 1)};
        vendor = {endpoint(0x85, LIBUSB_TRANSFER_TYPE_BULK, 64), endpoint(0x06, LIBUSB_TRANSFER_TYPE_BULK, 64)};
        settings0 = {setting(0, 0, 0x0E, alt0), setting(0, 1, 0x0E, alt1)};
        settings1 = {setting(1, 0, 0xFF, vendor)};
        interfaces[0].altsetting = settings0.data();
        interfaces[0].num_altsetting = 2;
        interfaces[1].altsetting = settings1.data();
        interfaces[1].num_altsetting = 1;
        config.bLength = 9;
        config.bDescriptorType = LIBUSB_DT_CONFIG;
        config.bNumInterfaces = 2;
        config.bConfigurationValue = 1;
        // This points into the object itself, so a copy's configuration would still refer to the
        // source's interfaces. The tests therefore use the object where it was made.
        config.interface = interfaces;
    }
    std::vector<libusb_endpoint_descriptor> alt0, alt1, vendor;
    std::vector<libusb_interface_descriptor> settings0, settings1;
    libusb_interface interfaces[2]{};
    libusb_config_descriptor config{};
};

// The notification callbacks are plain functions, so the refcon carries the Counter to them. They
// count calls without touching the device or taking a reference to it.
struct Counter {
    static void added(IUSBDevice*, void* refcon) { ++static_cast<Counter*>(refcon)->arrivals; }
    static void removed(IUSBDevice*, void* refcon) { ++static_cast<Counter*>(refcon)->removals; }
    int arrivals = 0;
    int removals = 0;
};

} // namespace

class tst_LibusbBinding : public QObject {
    Q_OBJECT

private slots:
    // The signal-stop test sets this variable to get a simulated Pixavon. An inherited value must
    // not reach noDevicesNoCrash, which expects nothing to be reported.
    void initTestCase() { unsetenv("PIXAVON_SIMULATOR"); }
    void errorTable_data();
    void errorTable();
    void transferStatusTable_data();
    void transferStatusTable();
    void pipesOfSetting();
    void matchInterfaces_data();
    void matchInterfaces();
    void locationAndSpeed();
    void noDevicesNoCrash();
};

// Several known errors share OVDUsb_Error with the unknown values, so the result alone cannot tell
// them apart. The reported column does: it says whether the mapping must also write a message.
void tst_LibusbBinding::errorTable_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("reported");

    QTest::newRow("success") << int(LIBUSB_SUCCESS) << int(OVDUsb_Success) << false;
    QTest::newRow("io") << int(LIBUSB_ERROR_IO) << int(OVDUsb_Error) << false;
    QTest::newRow("invalid param") << int(LIBUSB_ERROR_INVALID_PARAM) << int(OVDUsb_BadArgument) << false;
    QTest::newRow("access") << int(LIBUSB_ERROR_ACCESS) << int(OVDUsb_NotPermitted) << false;
    QTest::newRow("no device") << int(LIBUSB_ERROR_NO_DEVICE) << int(OVDUsb_NoDevice) << false;
    QTest::newRow("not found") << int(LIBUSB_ERROR_NOT_FOUND) << int(OVDUsb_NotAttached) << false;
    QTest::newRow("busy") << int(LIBUSB_ERROR_BUSY) << int(OVDUsb_ExclusiveAccess) << false;
    QTest::newRow("timeout") << int(LIBUSB_ERROR_TIMEOUT) << int(OVDUsb_TransactionTimeout) << false;
    QTest::newRow("overflow") << int(LIBUSB_ERROR_OVERFLOW) << int(OVDUsb_Error) << false;
    QTest::newRow("pipe") << int(LIBUSB_ERROR_PIPE) << int(OVDUsb_PipeStalled) << false;
    QTest::newRow("interrupted") << int(LIBUSB_ERROR_INTERRUPTED) << int(OVDUsb_Aborted) << false;
    QTest::newRow("no memory") << int(LIBUSB_ERROR_NO_MEM) << int(OVDUsb_NoResources) << false;
    QTest::newRow("not supported") << int(LIBUSB_ERROR_NOT_SUPPORTED) << int(OVDUsb_Error) << false;
    QTest::newRow("other") << int(LIBUSB_ERROR_OTHER) << int(OVDUsb_Error) << false;
    // Neither this value nor the 5 below is a libusb error code: those are zero or negative, and
    // -1000 is not among them.
    QTest::newRow("unknown negative") << -1000 << int(OVDUsb_Error) << true;
    QTest::newRow("positive") << 5 << int(OVDUsb_Error) << true;
}

void tst_LibusbBinding::errorTable()
{
    QFETCH(int, error);
    QFETCH(int, result);
    QFETCH(bool, reported);
    // Captured by reference, because captureStderr hands back the text and not the mapped value.
    OVDUsbReturn mapped = OVDUsb_Success;
    const QByteArray text = captureStderr([&] { mapped = LibusbErrorToOVDUsbReturn(error); });
    QCOMPARE(int(mapped), result);
    if (reported) {
        // The start and the end of the message are checked separately, which leaves the text
        // inside the brackets open.
        QVERIFY2(text.startsWith("*** LibusbErrorToOVDUsbReturn["), text.constData());
        QVERIFY2(text.contains("]: Unknown libusb value " + QByteArray::number(error) + "\n"), text.constData());
    } else {
        QVERIFY2(text.isEmpty(), text.constData());
    }
}

// Transfer statuses have a numbering of their own, apart from the error codes: 5 means "no device"
// here but is an unknown value in errorTable.
void tst_LibusbBinding::transferStatusTable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("result");

    QTest::newRow("completed") << int(LIBUSB_TRANSFER_COMPLETED) << int(OVDUsb_Success);
    QTest::newRow("error") << int(LIBUSB_TRANSFER_ERROR) << int(OVDUsb_Error);
    QTest::newRow("timed out") << int(LIBUSB_TRANSFER_TIMED_OUT) << int(OVDUsb_TransactionTimeout);
    QTest::newRow("cancelled") << int(LIBUSB_TRANSFER_CANCELLED) << int(OVDUsb_Aborted);
    QTest::newRow("stall") << int(LIBUSB_TRANSFER_STALL) << int(OVDUsb_PipeStalled);
    QTest::newRow("no device") << int(LIBUSB_TRANSFER_NO_DEVICE) << int(OVDUsb_NoDevice);
    QTest::newRow("overflow") << int(LIBUSB_TRANSFER_OVERFLOW) << int(OVDUsb_Error);
}

void tst_LibusbBinding::transferStatusTable()
{
    QFETCH(int, status);
    QFETCH(int, result);
    QCOMPARE(int(LibusbTransferStatusToOVDUsbReturn(status)), result);
    // 99 lies outside the status enum. The check does not depend on the row and repeats with each
    // one; it compares the message, not the returned code.
    const QByteArray text = captureStderr([] { LibusbTransferStatusToOVDUsbReturn(99); });
    QVERIFY2(text.contains("]: Unknown libusb transfer status 99\n"), text.constData());
}

void tst_LibusbBinding::pipesOfSetting()
{
    SyntheticConfiguration synthetic;
    const std::vector<LibusbPipe> pipes = PipesOfSetting(&synthetic.config, 0, 1);
    QCOMPARE(pipes.size(), size_t(3));
    // Pipe references follow descriptor order.
    QCOMPARE(int(pipes[0].address), 0x81);
    QCOMPARE(int(pipes[0].direction), int(kOVDUsbDirectionIn));
    QCOMPARE(int(pipes[0].transferType), int(kOVDUsbTransferBulk));
    QCOMPARE(int(pipes[0].maxPacketSize), 0x200); // the transactions-per-microframe bits are not size
    QCOMPARE(int(pipes[1].address), 0x02);
    QCOMPARE(int(pipes[1].direction), int(kOVDUsbDirectionOut));
    QCOMPARE(int(pipes[1].maxPacketSize), 64);
    QCOMPARE(int(pipes[2].transferType), int(kOVDUsbTransferIsochronous));
    QCOMPARE(int(pipes[2].interval), 1);

    // The same interface with alternate 0 must give its single interrupt endpoint and none of the
    // three pipes above.
    const std::vector<LibusbPipe> first = PipesOfSetting(&synthetic.config, 0, 0);
    QCOMPARE(first.size(), size_t(1));
    QCOMPARE(int(first[0].transferType), int(kOVDUsbTransferInterrupt));
    QCOMPARE(int(first[0].interval), 4);
    // An absent alternate setting, an absent interface number and a null configuration each give
    // an empty list.
    QVERIFY(PipesOfSetting(&synthetic.config, 0, 2).empty());
    QVERIFY(PipesOfSetting(&synthetic.config, 7, 0).empty());
    QVERIFY(PipesOfSetting(nullptr, 0, 0).empty());
}

// 0xFFFF stands for "any" and differs from the real vendor class 0xFF. The two lists run in
// parallel: pipeCounts[i] belongs to the interface numbers[i].
void tst_LibusbBinding::matchInterfaces_data()
{
    QTest::addColumn<int>("cls");
    QTest::addColumn<int>("alternate");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QList<int>>("pipeCounts");

    QTest::newRow("vendor class") << 0xFF << 0xFFFF << QList<int>{1} << QList<int>{2};
    QTest::newRow("any: each interface in its current setting") << 0xFFFF << 0xFFFF << QList<int>{0, 1}
                                                                << QList<int>{1, 2};
    // Interface 0 does have class 0x0E and an alternate setting 1, but alternate 0 counts as the
    // current one, so nothing matches.
    QTest::newRow("a setting not in use") << 0x0E << 1 << QList<int>{} << QList<int>{};
    QTest::newRow("no such class") << 0x03 << 0xFFFF << QList<int>{} << QList<int>{};
}

void tst_LibusbBinding::matchInterfaces()
{
    QFETCH(int, cls);
    QFETCH(int, alternate);
    QFETCH(QList<int>, numbers);
    QFETCH(QList<int>, pipeCounts);

    SyntheticConfiguration synthetic;
    OVDUsb_FindInterfaceRequest find;
    find.bInterfaceClass = uint16_t(cls);
    find.bInterfaceSubClass = uint16_t(cls);
    find.bInterfaceProtocol = uint16_t(cls);
    find.bAlternateSetting = uint16_t(alternate);
    QList<int> foundNumbers, foundPipes;
    // The lists are compared in order, so interfaces must come back as the descriptor lists them:
    // 0 with one pipe, then 1 with two.
    for (const LibusbInterfaceSetting& s : MatchInterfaces(&synthetic.config, &find)) {
        foundNumbers << s.number;
        foundPipes << int(s.pipes.size());
    }
    QCOMPARE(foundNumbers, numbers);
    QCOMPARE(foundPipes, pipeCounts);
}

void tst_LibusbBinding::locationAndSpeed()
{
    const uint8_t ports[] = {2, 3};
    // The bus number fills the top byte and each port takes the next hex digit down: bus 1 with
    // ports 2 and 3 gives 0x01, 2, 3, then zeros. Without ports the bus byte stands alone, and the
    // port pointer may be null.
    QCOMPARE(LocationIdFromPorts(1, ports, 2), 0x01230000u);
    QCOMPARE(LocationIdFromPorts(4, nullptr, 0), 0x04000000u);
    QCOMPARE(int(SpeedCodeFromLibusb(LIBUSB_SPEED_FULL)), int(kOVDUsbSpeedFull));
    QCOMPARE(int(SpeedCodeFromLibusb(LIBUSB_SPEED_HIGH)), int(kOVDUsbSpeedHigh));
    // SuperSpeedPlus is expected to share the code for SuperSpeed.
    QCOMPARE(int(SpeedCodeFromLibusb(LIBUSB_SPEED_SUPER_PLUS)), int(kOVDUsbSpeedSuper));
}

// Here libusb either fails to start (no USB subsystem: null, nothing reported) or starts and
// finds nothing. Either way nothing is reported and nothing crashes, through the factory too.
void tst_LibusbBinding::noDevicesNoCrash()
{
    // The match stores pointers to these values, so they are declared before it and live until
    // both notifiers are uninstalled.
    const uint32_t vendor = 0x2A7C;
    const uint32_t products[] = {0x5EE6, 0x5E86};
    OVDUsb_DeviceMatch match;
    match.vendorIds = &vendor;
    match.vendorIdCount = 1;
    match.productIds = products;
    match.productIdCount = 2;
    Counter counter;
    _OVDUsb_Notifier* direct = InstallLibusbNotification(&Counter::added, &counter, &Counter::removed, &counter,
                                                         &match, nullptr);
    // Without a match this asks for every device, so the zero counts below need a machine with no
    // USB device to report. Both notifiers share one counter, so a report from either shows.
    _OVDUsb_Notifier* viaFactory = OVDUsb_InstallDeviceNotification(&Counter::added, &counter, &Counter::removed,
                                                                    &counter, nullptr, nullptr);
    // The direct call and the factory must agree: both fail to start, or both succeed.
    QCOMPARE(direct == nullptr, viaFactory == nullptr);
    // Runs the event loop for a while, so that arrivals delivered through it would be counted
    // before the check.
    QTest::qWait(100);
    QCOMPARE(counter.arrivals, 0);
    // Either pointer may be null here if libusb did not start. The explicit null call below covers
    // that case on machines where it did.
    OVDUsb_UninstallDeviceNotification(direct);
    OVDUsb_UninstallDeviceNotification(viaFactory);
    OVDUsb_UninstallDeviceNotification(nullptr);
    QCOMPARE(counter.removals, 0);
}

// A core application without a GUI is enough: the tests need an event loop for qWait, but no
// display.
QTEST_GUILESS_MAIN(tst_LibusbBinding)
#include "tst_libusbbinding.moc"
