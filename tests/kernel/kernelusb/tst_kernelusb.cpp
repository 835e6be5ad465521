// The plug-in's libusb backend through a real kernel: Debian's kernel in the kernel rig's
// virtual machine enumerates the simulated Pixavons on its xhci controller (its xhci-hcd,
// usbcore, usbfs and uevents), systemd-udevd applies the rules, and the real libusb-1.0 hears of
// them through its udev monitor. Device 0 is there at start, device 1 is plugged in by the test.

#include "iusbdevice.h"
#include "ovdusbnotification.h"
#include "ovdusbtypes.h"
#include "pixavonxmegausbdevice.h"
#include "pixavonxmegausbnotifier.h"
#include "qtxmegausbnotifier.h"
#include "rigclient.h"

#include <QFile>
#include <QtTest>

#include <memory>
#include <vector>

using namespace OVD::USB;

namespace {

constexpr uint16_t kApplication = 0x5EE6;
constexpr uint16_t kBootloader = 0x5E86;
// Enumeration and udev in an emulated machine take longer than on a host.
constexpr int kTimeoutMs = 30000;

uint16_t productOf(IUSBDevice* device)
{
    uint16_t product = 0;
    device->GetDeviceProduct(&product);
    return product;
}

// Platform arrivals and removals of Pixavons, through the backend factory (libusb: no
// simulated bus is installed in this process).
class Watch {
public:
    bool start()
    {
        OVDUsb_DeviceMatch match;
        match.vendorIds = &vendorId;
        match.vendorIdCount = 1;
        match.productIds = productIds;
        match.productIdCount = 2;
        notification = OVDUsb_InstallDeviceNotification(&added, this, &removed, this, &match, nullptr);
        return notification != nullptr;
    }
    ~Watch()
    {
        OVDUsb_UninstallDeviceNotification(notification);
        for (IUSBDevice* device : arrived)
            device->Release();
    }

    std::vector<IUSBDevice*> arrived;
    std::vector<IUSBDevice*> removals;

private:
    static void added(IUSBDevice* device, void* self)
    {
        device->AddRef();
        static_cast<Watch*>(self)->arrived.push_back(device);
    }
    static void removed(IUSBDevice* device, void* self) { static_cast<Watch*>(self)->removals.push_back(device); }

    uint32_t vendorId = 0x2A7C;
    uint32_t productIds[2] = {kApplication, kBootloader};
    _OVDUsb_Notifier* notification = nullptr;
};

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

// A notifier over both product ids, started; released at the end of the scope.
class Notifier {
public:
    explicit Notifier(HandleWatch& watch) : handles(watch)
    {
        auto* usb = new PixavonXmegaUSBNotifier();
        usb->detectUnprogrammedDevice();
        notifier->setUSBNotifier(usb);
        notifier->setDelegate(&handles);
        notifier->startUSBNotifier(false);
    }
    ~Notifier()
    {
        notifier->setDelegate(nullptr);
        handles.added.clear();
        handles.removed.clear();
        notifier->release();
    }

private:
    HandleWatch& handles;
    QtXmegaUSBNotifier<PixavonXmegaUSBDevice>* notifier = new QtXmegaUSBNotifier<PixavonXmegaUSBDevice>();
};

QByteArray udevProperties(const QString& node)
{
    QByteArray output;
    RigClient::udevadm({QStringLiteral("info"), QStringLiteral("--query=property"), node}, &output);
    return output;
}

bool hasTag(const QByteArray& properties, const char* tag)
{
    for (const QByteArray& line : properties.split('\n')) {
        if (line.startsWith("TAGS=") || line.startsWith("CURRENT_TAGS="))
            if (line.contains(QByteArray(":") + tag + ":"))
                return true;
    }
    return false;
}

} // namespace

class tst_KernelUsb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void arrivalAndRemoval();
    void handlesFollowTheDeviceAcrossTheBootloader();
    void udevRuleTagsBothProductIds();

private:
    RigClient rig;
};

void tst_KernelUsb::initTestCase()
{
    QVERIFY2(rig.isOpen(), "not in the kernel rig (tests/kernel/rig/kernelrig.py runs this program)");
    QVERIFY(qEnvironmentVariableIsEmpty("PIXAVON_SIMULATOR"));
    QVERIFY(RigClient::waitForDevice(kApplication, true, kTimeoutMs));
}

// A Pixavon there at start is reported while the notification is installed; one plugged in later
// arrives through libusb's hotplug (udev's monitor), at its own port; its unplug is its removal.
void tst_KernelUsb::arrivalAndRemoval()
{
    Watch watch;
    QVERIFY(watch.start());
    QCOMPARE(watch.arrived.size(), size_t(1));
    uint8_t speed = 0xFF;
    QCOMPARE(watch.arrived[0]->GetDeviceSpeed(&speed), OVDUsb_Success);
    QCOMPARE(speed, kOVDUsbSpeedFull);

    QCOMPARE(rig.command(QStringLiteral("plug 1")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(watch.arrived.size(), size_t(2), kTimeoutMs);
    QCOMPARE(productOf(watch.arrived[1]), kApplication);
    uint32_t first = 0, second = 0;
    watch.arrived[0]->GetLocationID(&first);
    watch.arrived[1]->GetLocationID(&second);
    QVERIFY(first != second);
    QVERIFY(watch.removals.empty());

    QCOMPARE(rig.command(QStringLiteral("unplug 1")), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(watch.removals.size(), size_t(1), kTimeoutMs);
    QCOMPARE(watch.removals[0], watch.arrived[1]);
    // The one still there answers; the one gone does not.
    uint8_t bytes[18];
    OVDUsb_DevRequest request;
    request.bmRequestType = 0x80;
    request.bRequest = 6;  // GET_DESCRIPTOR
    request.wValue = 0x0100;
    request.wLength = sizeof bytes;
    request.pData = bytes;
    request.noDataTimeout = request.completionTimeout = 2000;
    QCOMPARE(watch.arrived[0]->USBDeviceOpen(), OVDUsb_Success);
    QCOMPARE(watch.arrived[0]->DeviceRequest(&request), OVDUsb_Success);
    watch.arrived[0]->USBDeviceClose();
    QVERIFY(watch.arrived[1]->USBDeviceOpen() != OVDUsb_Success ||
            watch.arrived[1]->DeviceRequest(&request) != OVDUsb_Success);
}

// Into the boot loader and back: the kernel enumerates the device anew each time (new address,
// the boot loader's product id), and the handle follows it by its UUID.
void tst_KernelUsb::handlesFollowTheDeviceAcrossTheBootloader()
{
    HandleWatch watch;
    Notifier notifier(watch);
    QCOMPARE(watch.added.size(), size_t(1));
    HandleWatch::Handle handle = watch.added.front();
    const QString applicationNode = RigClient::deviceNode(kApplication);
    QVERIFY(!applicationNode.isEmpty());

    QVERIFY(handle.currentDevice()->rebootToBootloader());
    QTRY_COMPARE_WITH_TIMEOUT(watch.added.size(), size_t(2), kTimeoutMs);
    QCOMPARE(watch.removed.size(), size_t(1));
    QCOMPARE(watch.added[1].uuid(), handle.uuid());
    const QString bootNode = RigClient::deviceNode(kBootloader);
    QVERIFY(!bootNode.isEmpty());
    QVERIFY2(bootNode != applicationNode, qPrintable(bootNode));
    QVERIFY(RigClient::deviceNode(kApplication).isEmpty());
    uint16_t product = 0;
    QVERIFY(handle.currentDevice()->getProductId(product));
    QCOMPARE(product, kBootloader);
    bool bootloader = false;
    QVERIFY(handle.currentDevice()->isInBootloader(bootloader));
    QVERIFY(bootloader);

    QVERIFY(handle.currentDevice()->reboot());
    QTRY_COMPARE_WITH_TIMEOUT(watch.added.size(), size_t(3), kTimeoutMs);
    QCOMPARE(watch.removed.size(), size_t(2));
    QVERIFY(handle.currentDevice()->getProductId(product));
    QCOMPARE(product, kApplication);
    QVERIFY(handle.currentDevice()->isCPUReady());
    QVERIFY(RigClient::deviceNode(kBootloader).isEmpty());
}

// The project's rule, read by the real udev daemon, tags the device in its application and in
// its boot loader with "uaccess" (logind's cue to give the seat's user access); without the rule
// neither is tagged.
void tst_KernelUsb::udevRuleTagsBothProductIds()
{
    const QString rule = RigClient::rulesFolder() + QStringLiteral("/70-pixavon.rules");
    QFile::remove(rule);
    QVERIFY(QFile::copy(qEnvironmentVariable("PIXAVON_SOURCE_DIR") + QStringLiteral("/resources/linux/70-pixavon.rules"),
                        rule));
    QCOMPARE(RigClient::udevadm({QStringLiteral("control"), QStringLiteral("--reload")}), 0);

    HandleWatch watch;
    Notifier notifier(watch);
    QCOMPARE(watch.added.size(), size_t(1));
    HandleWatch::Handle handle = watch.added.front();
    // The device in the rig was enumerated before the rule was there: the rule applies to the
    // next event, here the re-enumeration into the boot loader and back.
    const QByteArray before = udevProperties(RigClient::deviceNode(kApplication));
    QVERIFY2(!hasTag(before, "uaccess"), before.constData());

    QVERIFY(handle.currentDevice()->rebootToBootloader());
    QVERIFY(RigClient::waitForDevice(kBootloader, true, kTimeoutMs));
    const QByteArray bootloader = udevProperties(RigClient::deviceNode(kBootloader));
    QVERIFY2(hasTag(bootloader, "uaccess"), bootloader.constData());
    QTRY_COMPARE_WITH_TIMEOUT(watch.added.size(), size_t(2), kTimeoutMs);

    QVERIFY(handle.currentDevice()->reboot());
    QVERIFY(RigClient::waitForDevice(kApplication, true, kTimeoutMs));
    const QByteArray application = udevProperties(RigClient::deviceNode(kApplication));
    QVERIFY2(hasTag(application, "uaccess"), application.constData());
    QTRY_COMPARE_WITH_TIMEOUT(watch.added.size(), size_t(3), kTimeoutMs);

    QVERIFY(QFile::remove(rule));
    QCOMPARE(RigClient::udevadm({QStringLiteral("control"), QStringLiteral("--reload")}), 0);
}

QTEST_GUILESS_MAIN(tst_KernelUsb)
#include "tst_kernelusb.moc"
