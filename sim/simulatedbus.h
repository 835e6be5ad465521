#pragma once
// The simulated USB bus: devices are plugged and unplugged at run time, each plug is one
// attachment (one enumeration), and listeners hear of attachments coming and going on the
// thread that caused them. Devices ask the bus to re-enumerate them (after a reboot) or to
// drop them (a fault).
//
// One bus may be installed process-wide; the USB layer then serves it instead of the real bus.

#include "simulatedusbdevice.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OVD::Sim {

class SimulatedBus : public std::enable_shared_from_this<SimulatedBus> {
public:
    // One enumeration of a device. After detaching it answers every transfer with NoDevice.
    class Attachment {
    public:
        uint64_t id() const { return attachmentId; }
        uint32_t location() const { return locationId; }
        const std::shared_ptr<SimulatedUsbDevice>& device() const { return function; }
        bool isConnected() const { return connected.load(); }

        Status control(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
        Status bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& done, uint32_t timeoutMs,
                       bool queued = false);
        Status bulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received, uint32_t timeoutMs,
                      bool queued = false);
        Status clearHalt(uint8_t endpoint);
        Status reset();

        // Bookkeeping for the host side: which client has the device and which interfaces open.
        std::mutex hostMutex;
        const void* deviceOwner = nullptr;
        std::vector<uint8_t> claimedInterfaces;

    private:
        friend class SimulatedBus;
        Attachment(uint64_t id, uint32_t location, std::shared_ptr<SimulatedUsbDevice> device,
                   std::weak_ptr<SimulatedBus> bus);
        Status finish(Status status);

        const uint64_t attachmentId;
        const uint32_t locationId;
        const std::shared_ptr<SimulatedUsbDevice> function;
        const std::weak_ptr<SimulatedBus> owner;
        std::atomic<bool> connected{true};
    };
    using AttachmentPtr = std::shared_ptr<Attachment>;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void deviceAttached(const AttachmentPtr& attachment) = 0;
        virtual void deviceDetached(const AttachmentPtr& attachment) = 0;
    };

    SimulatedBus();
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // The process-wide bus; null when none is installed.
    static std::shared_ptr<SimulatedBus> installed();
    static void install(std::shared_ptr<SimulatedBus> bus);
    static void uninstall() { install(nullptr); }

    void plug(const std::shared_ptr<SimulatedUsbDevice>& device);
    void unplug(const std::shared_ptr<SimulatedUsbDevice>& device);
    void unplugAll();
    // Detaches and attaches the device again, as after a reboot.
    void reenumerate(const std::shared_ptr<SimulatedUsbDevice>& device);

    std::vector<AttachmentPtr> attachments() const;
    std::vector<std::shared_ptr<SimulatedUsbDevice>> devices() const;
    AttachmentPtr attachmentOf(const std::shared_ptr<SimulatedUsbDevice>& device) const;

    // Listeners are called with the bus's notify lock held: once removeListener returns, the
    // listener is not called again. Listeners must not plug or unplug from the call.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // The time every device on this bus runs on (the real steady clock by default).
    void setTimeSource(std::shared_ptr<TimeSource> source);
    std::shared_ptr<TimeSource> timeSource() const;

private:
    struct Slot {
        std::shared_ptr<SimulatedUsbDevice> device;
        AttachmentPtr attachment;
        uint32_t port = 0;
    };

    void attach(Slot& slot);
    AttachmentPtr detachLocked(Slot& slot);
    void notifyAttached(const AttachmentPtr& attachment);
    void notifyDetached(const AttachmentPtr& attachment);
    void performBusAction(const std::shared_ptr<SimulatedUsbDevice>& device, SimulatedUsbDevice::BusAction action);

    mutable std::recursive_mutex mutex;
    std::vector<Slot> ports;
    uint64_t nextAttachmentId = 1;
    uint32_t nextPort = 1;
    std::mutex notifyMutex;
    std::vector<Listener*> listeners;
    std::shared_ptr<TimeSource> times;
};

} // namespace OVD::Sim
