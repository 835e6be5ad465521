#pragma once
// An interface of a simulated device with its bulk pipes. Asynchronous transfers queue up as
// on a host controller: one thread runs them in the order they were submitted, each right after
// the one before it, and their completions go to the delivery thread's event loop.

#include "iusbinterface.h"
#include "refcounted_p.h"
#include "simusbtypes.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace OVD::USB {

class SimUSBDevice;

class SimUSBInterface final : public RefCounted<IUSBInterface> {
public:
    SimUSBInterface(SimUSBDevice* device, const Sim::InterfaceDescriptor& descriptor);

    OVDUsbReturn GetInterfaceClass(uint8_t* value) override;
    OVDUsbReturn GetInterfaceNumber(uint8_t* value) override;
    OVDUsbReturn GetInterfaceProtocol(uint8_t* value) override;
    OVDUsbReturn GetInterfaceSubClass(uint8_t* value) override;
    OVDUsbReturn GetNumEndpoints(uint8_t* value) override;
    OVDUsbReturn GetPipeProperties(uint8_t pipeRef, uint8_t* direction, uint8_t* transferType,
                                   uint16_t* maxPacketSize, uint8_t* interval) override;
    OVDUsbReturn ClearPipeStallBothEnds(uint8_t pipeRef) override;
    OVDUsbReturn ReadPipe(uint8_t pipeRef, void* buffer, uint32_t* size, uint32_t noDataTimeout,
                          uint32_t completionTimeout) override;
    OVDUsbReturn WritePipe(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t noDataTimeout,
                           uint32_t completionTimeout) override;
    OVDUsbReturn ReadPipeAsync(uint8_t pipeRef, void* buffer, uint32_t size, OVDUsb_AsyncCallback callback,
                               void* user) override;
    OVDUsbReturn WritePipeAsync(uint8_t pipeRef, const void* buffer, uint32_t size, OVDUsb_AsyncCallback callback,
                                void* user) override;
    OVDUsbReturn USBInterfaceOpen() override;
    OVDUsbReturn USBInterfaceClose() override;

private:
    struct Queued {
        bool in = false;
        uint8_t pipeRef = 0;
        uint8_t* buffer = nullptr;
        uint32_t size = 0;
        OVDUsb_AsyncCallback callback = nullptr;
        void* user = nullptr;
        // Submitted while another transfer was queued or on the bus: it follows that one at once.
        bool behind = false;
    };

    ~SimUSBInterface() override;
    OVDUsbReturn pipe(uint8_t pipeRef, bool wantIn, const Sim::EndpointDescriptor*& endpoint) const;
    OVDUsbReturn transfer(bool in, const Sim::EndpointDescriptor& endpoint, uint8_t* buffer, uint32_t size,
                          uint32_t timeoutMs, uint32_t& moved, bool queued = false);
    OVDUsbReturn submit(bool in, uint8_t pipeRef, uint8_t* buffer, uint32_t size, OVDUsb_AsyncCallback callback,
                        void* user);
    void runQueue();
    // Ends the queue's thread; transfers still waiting complete as aborted.
    void stopQueue();
    void complete(OVDUsb_AsyncCallback callback, void* user, OVDUsbReturn result, uint32_t bytes);

    SimUSBDevice* device;
    const Sim::InterfaceDescriptor descriptor;
    bool open = false;

    std::mutex queueMutex;
    std::condition_variable queueWake;
    std::deque<Queued> queue;
    bool transferring = false;
    bool stopping = false;
    std::thread queueThread;
};

} // namespace OVD::USB
