#pragma once
// A Linux USB stack for tests: a umockdev testbed whose sysfs and /dev/bus/usb show the
// devices plugged into a simulated bus, answered by them, so that the real libusb (its usbfs
// backend and its udev hotplug monitor) and everything above it run as they would over a kernel.
//
// Needs the umockdev preload library in the process (LD_PRELOAD=libumockdev-preload.so.0;
// under AddressSanitizer the sanitizer's runtime must come first in the list). The bus must
// not be installed as the process's simulated bus, or the USB layer serves it directly.
//
// Every plug of a device on the bus is one attachment with a new device address (and a sysfs
// entry of its own); an unplug ends its transfers, hangs its node up and announces the removal.
// An unplugged attachment's record stays until the last client has closed its node.
//
// One emulator at a time per process: the testbed sets the environment that the preload reads,
// and libusb's hotplug monitor binds to the testbed it found at libusb_init.

#include "emulatedusbdevice.h"
#include "simulatedbus.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UsbfsEmulation {

class UsbfsEmulator : private OVD::Sim::SimulatedBus::Listener {
public:
    using Options = EmulatedUsbDevice::Options;
    using DevicePtr = std::shared_ptr<EmulatedUsbDevice>;

    // Attachments already on the bus appear at once.
    explicit UsbfsEmulator(std::shared_ptr<OVD::Sim::SimulatedBus> bus);
    ~UsbfsEmulator() override;
    UsbfsEmulator(const UsbfsEmulator&) = delete;
    UsbfsEmulator& operator=(const UsbfsEmulator&) = delete;

    // The preload library is loaded in this process; otherwise why says what to do.
    static bool preloadActive(std::string* why = nullptr);
    // The testbed exists and every attachment so far appeared; otherwise the reason.
    bool isReady(std::string* why = nullptr) const;

    // For attachments from now on.
    void setOptions(const Options& options);
    Options options() const;

    const std::shared_ptr<OVD::Sim::SimulatedBus>& bus() const { return simulatedBus; }
    // The newest attachment of the device (it may be unplugged); null if it never appeared.
    DevicePtr deviceFor(const std::shared_ptr<OVD::Sim::SimulatedUsbDevice>& device) const;
    std::vector<DevicePtr> devices() const;
    // Drops records of unplugged attachments that every client has closed.
    void collect();
    // Waits until every unplugged attachment has been closed by its clients.
    bool waitUntilClosed(int timeoutMs);

private:
    void deviceAttached(const OVD::Sim::SimulatedBus::AttachmentPtr& attachment) override;
    void deviceDetached(const OVD::Sim::SimulatedBus::AttachmentPtr& attachment) override;

    const std::shared_ptr<OVD::Sim::SimulatedBus> simulatedBus;
    UMockdevTestbed* testbed = nullptr;
    // umockdev's testbed calls, from whichever thread plugs or unplugs.
    std::mutex testbedMutex;
    mutable std::mutex mutex;
    Options next;
    std::vector<DevicePtr> records;
    std::string failure;
};

} // namespace UsbfsEmulation
