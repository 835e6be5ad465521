#pragma once
// A USB function on the simulated bus. The base answers the standard requests from the
// descriptors (GET_DESCRIPTOR, SET/GET_CONFIGURATION, GET_STATUS, SET_INTERFACE,
// CLEAR_FEATURE(ENDPOINT_HALT)); products add vendor requests and bulk data by overriding.
// Every entry point may be called from any thread.

#include "simusbtypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace OVD::Sim {

class SimulatedBus;

class SimulatedUsbDevice : public std::enable_shared_from_this<SimulatedUsbDevice> {
public:
    // What the device asks of the bus after a transfer.
    enum class BusAction { None, Reenumerate, Unplug };

    SimulatedUsbDevice(const DeviceDescriptor& descriptor, std::vector<InterfaceDescriptor> interfaces,
                       std::u16string manufacturer = u"", std::u16string product = u"",
                       std::u16string serial = u"");
    virtual ~SimulatedUsbDevice();
    SimulatedUsbDevice(const SimulatedUsbDevice&) = delete;
    SimulatedUsbDevice& operator=(const SimulatedUsbDevice&) = delete;

    // The descriptors as currently enumerated.
    virtual DeviceDescriptor deviceDescriptor() const;
    virtual std::vector<InterfaceDescriptor> interfaces() const;
    virtual std::u16string stringDescriptor(uint8_t index) const;
    virtual Speed speed() const { return Speed::Full; }
    // Raw configuration descriptor, with its interfaces and endpoints, as GET_DESCRIPTOR sends it.
    std::vector<uint8_t> configurationDescriptor() const;
    // bConfigurationValue in use; 0 while unconfigured.
    uint8_t configurationValue() const { return configuration.load(); }

    // Transfers. data holds wLength bytes (OUT) or room for them (IN). `queued`: the host had
    // this bulk transfer queued behind the one before it, so it follows that one at once.
    virtual Status control(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    virtual Status bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& done, uint32_t timeoutMs,
                           bool queued = false);
    virtual Status bulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received, uint32_t timeoutMs,
                          bool queued = false);
    // Clears a halt the device set (also reached through CLEAR_FEATURE).
    virtual Status clearHalt(uint8_t endpoint);
    // A USB bus reset: back to the unconfigured state.
    virtual void busReset();

    using Duration = TimeSource::Duration;
    // What the simulated host waits between a completion and the next transfer it starts in
    // answer (the setup's host model); nothing by default.
    virtual Duration hostTurnaround() const { return Duration(0); }

    // Bus side: power and the time the device runs on.
    virtual void powerOn();
    virtual void powerOff();
    void setTimeSource(std::shared_ptr<TimeSource> source);
    BusAction takeBusAction();

    // Whether the host's user may open the device (on a real system: the device node's
    // permissions, which a udev rule grants). A device that may not be opened still enumerates
    // and shows its descriptors; the host's open fails for want of permission.
    void setHostMayOpen(bool mayOpen) { hostMayOpenFlag = mayOpen; }
    bool hostMayOpen() const { return hostMayOpenFlag.load(); }

protected:
    Status standardRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    bool endpointHalted(uint8_t endpoint) const;
    void haltEndpoint(uint8_t endpoint);
    void requestBusAction(BusAction action);
    std::shared_ptr<TimeSource> time() const;
    void setDescriptors(const DeviceDescriptor& descriptor, std::vector<InterfaceDescriptor> interfaces);
    void setSerialString(std::u16string serial);

private:
    mutable std::mutex descriptorMutex;
    DeviceDescriptor device;
    std::vector<InterfaceDescriptor> interfaceList;
    std::u16string manufacturerString;
    std::u16string productString;
    std::u16string serialString;
    std::atomic<uint8_t> configuration{0};
    mutable std::mutex haltMutex;
    std::set<uint8_t> halted;
    std::atomic<BusAction> pendingAction{BusAction::None};
    std::atomic<bool> hostMayOpenFlag{true};
    mutable std::mutex timeMutex;
    std::shared_ptr<TimeSource> times;
};

} // namespace OVD::Sim
