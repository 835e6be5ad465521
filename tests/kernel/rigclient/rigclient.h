#pragma once
// What a test inside the kernel rig's virtual machine (tests/kernel/rig) uses: the commands to
// pixavon-usbredir over the machine's control port (KERNELRIG_CONTROL; the commands are listed
// in sim/usbredir/rigcontrol.h), the kernel's view of the USB devices in sysfs, and the udev
// daemon through udevadm.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

class RigClient {
public:
    RigClient();
    ~RigClient();
    RigClient(const RigClient&) = delete;
    RigClient& operator=(const RigClient&) = delete;

    // Whether the program runs in the rig (the control port opened).
    bool isOpen() const { return fd >= 0; }
    // Sends one command and returns its answer ("ok ..." or "error ..."; empty when the port
    // gives none within the timeout).
    QString command(const QString& line, int timeoutMs = 30000);
    bool ok(const QString& line) { return command(line).startsWith(QLatin1String("ok")); }

    // The device node (/dev/bus/usb/BBB/DDD) of the attached USB device with the Pixavon's
    // vendor id and this product id, as the kernel lists it; empty when there is none.
    static QString deviceNode(uint16_t productId);
    // Waits until such a device is there (or gone) and udev has finished with its events.
    static bool waitForDevice(uint16_t productId, bool present, int timeoutMs = 30000);
    // Runs udevadm with these arguments; its exit status, -1 if it did not run.
    static int udevadm(const QStringList& arguments, QByteArray* output = nullptr);
    // The folder the udev daemon reads rules from that tests may write to.
    static QString rulesFolder();

private:
    int fd = -1;
    QByteArray input;
};
