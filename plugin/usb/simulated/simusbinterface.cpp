/*
 * Moves bulk data over the pipes of one interface, either on the caller's thread or through a
 * queue. A blocking call checks the pipe, waits out the host's turnaround and transfers at once.
 * An asynchronous one is queued by submit(), run by runQueue() on a thread of its own and reported
 * through complete(). The attachment's hostMutex guards the open flag and the claimed interfaces,
 * while queueMutex guards the queue and its flags. Pipes carry data only after USBInterfaceOpen,
 * and each queued transfer holds a reference on the interface until its completion is delivered.
 */
#include "simusbinterface.h"

#include "bulkpipeline_p.h"
#include "deliverycontext_p.h"
#include "simusbdevice.h"
#include "transfercount.h"

#include <algorithm>

namespace OVD::USB {

namespace {
// Asynchronous transfers carry no timeout of their own; the device is given the bulk timeout.
constexpr uint32_t kAsyncTimeoutMs = 7000;
} // namespace

SimUSBInterface::SimUSBInterface(SimUSBDevice* owner, const Sim::InterfaceDescriptor& interface)
    : device(owner), descriptor(interface)
{
    // The device pointer is raw; this reference keeps it valid until the destructor gives it back.
    device->AddRef();
}

SimUSBInterface::~SimUSBInterface()
{
    // The device goes last: closing needs its attachment, and the queue's thread may use the
    // device until stopQueue() has joined it.
    USBInterfaceClose();
    stopQueue();
    device->Release();
}

#define SIM_IF_GETTER(name, field) \
    OVDUsbReturn SimUSBInterface::name(uint8_t* value) \
    { \
        if (!value) \
            return OVDUsb_BadArgument; \
        *value = (field); \
        return OVDUsb_Success; \
    }

SIM_IF_GETTER(GetInterfaceClass, descriptor.interfaceClass)
SIM_IF_GETTER(GetInterfaceNumber, descriptor.number)
SIM_IF_GETTER(GetInterfaceProtocol, descriptor.interfaceProtocol)
SIM_IF_GETTER(GetInterfaceSubClass, descriptor.interfaceSubClass)
SIM_IF_GETTER(GetNumEndpoints, static_cast<uint8_t>(descriptor.endpoints.size()))

#undef SIM_IF_GETTER

OVDUsbReturn SimUSBInterface::GetPipeProperties(uint8_t pipeRef, uint8_t* direction, uint8_t* transferType,
                                                uint16_t* maxPacketSize, uint8_t* interval)
{
    if (!direction || !transferType || !maxPacketSize || !interval)
        return OVDUsb_BadArgument;
    // Pipes count from 1 in the order of the descriptor's endpoints: with two endpoints, 1 and 2
    // are valid and pipe 2 is endpoints[1]. Zero is refused, which also keeps the subtraction
    // below from going out of range.
    if (pipeRef == 0 || pipeRef > descriptor.endpoints.size())
        return OVDUsb_UnknownPipe;
    const Sim::EndpointDescriptor& endpoint = descriptor.endpoints[pipeRef - 1];
    *direction = endpoint.isIn() ? kOVDUsbDirectionIn : kOVDUsbDirectionOut;
    *transferType = endpoint.transferType();
    *maxPacketSize = endpoint.maxPacketSize;
    *interval = endpoint.interval;
    return OVDUsb_Success;
}

// Resolves a pipe number for a transfer. The lock covers only the open check, so it is not held
// while data moves. The endpoint returned points into this object's constant descriptor and stays
// valid as long as the interface does.
OVDUsbReturn SimUSBInterface::pipe(uint8_t pipeRef, bool wantIn, const Sim::EndpointDescriptor*& endpoint) const
{
    {
        std::lock_guard<std::mutex> lock(device->attachment()->hostMutex);
        if (!open)
            return OVDUsb_NotOpen;
    }
    if (pipeRef == 0 || pipeRef > descriptor.endpoints.size())
        return OVDUsb_UnknownPipe;
    // Set before the direction is checked, because ClearPipeStallBothEnds uses the endpoint even
    // when the direction was the wrong one.
    endpoint = &descriptor.endpoints[pipeRef - 1];
    if (endpoint->isIn() != wantIn)
        return OVDUsb_BadArgument;
    return OVDUsb_Success;
}

OVDUsbReturn SimUSBInterface::ClearPipeStallBothEnds(uint8_t pipeRef)
{
    const Sim::EndpointDescriptor* endpoint = nullptr;
    OVDUsbReturn result = pipe(pipeRef, true, endpoint);
    // Here pipe() returns this value only for a direction mismatch, and by then it has filled in
    // the endpoint.
    if (result == OVDUsb_BadArgument)
        result = OVDUsb_Success; // either direction will do here
    if (result != OVDUsb_Success)
        return result;
    // CLEAR_FEATURE(ENDPOINT_HALT) resets the device side; the host side has no state here.
    OVDUsb_DevRequest request;
    request.bmRequestType = 0x02;
    request.bRequest = 1;
    request.wValue = 0;
    // The halt is cleared per endpoint, so the request names the endpoint's full address, not the
    // pipe number.
    request.wIndex = endpoint->address;
    Sim::SetupPacket setup{request.bmRequestType, request.bRequest, request.wValue, request.wIndex, 0};
    uint32_t transferred = 0;
    return SimStatusToOVDUsbReturn(device->attachment()->control(setup, nullptr, transferred));
}

// Common path to the bus for blocking and queued transfers. The queued flag tells the bus that
// this transfer follows another one directly; the blocking calls leave it false.
OVDUsbReturn SimUSBInterface::transfer(bool in, const Sim::EndpointDescriptor& endpoint, uint8_t* buffer, uint32_t size,
                                       uint32_t timeoutMs, uint32_t& moved, bool queued)
{
    moved = 0;
    const Sim::Status status =
        in ? device->attachment()->bulkIn(endpoint.address, buffer, size, moved, timeoutMs, queued)
           : device->attachment()->bulkOut(endpoint.address, buffer, size, moved, timeoutMs, queued);
    return SimStatusToOVDUsbReturn(status);
}

// On entry *size is the room in the buffer, on return the bytes received, also when the transfer
// failed: 512 offered and 13 received before a timeout gives 13 together with
// OVDUsb_TransactionTimeout. If an argument or the pipe is refused, *size is left alone.
OVDUsbReturn SimUSBInterface::ReadPipe(uint8_t pipeRef, void* buffer, uint32_t* size, uint32_t noDataTimeout,
                                       uint32_t completionTimeout)
{
    if (!size || (*size && !buffer))
        return OVDUsb_BadArgument;
    const Sim::EndpointDescriptor* endpoint = nullptr;
    const OVDUsbReturn result = pipe(pipeRef, true, endpoint);
    if (result != OVDUsb_Success)
        return result;
    uint32_t received = 0;
    device->hostTurnaround();
    // One timeout reaches the bus, and a nonzero completion timeout wins: 2000 and 5000 give 5000,
    // while 2000 and 0 give 2000.
    const OVDUsbReturn moved = transfer(true, *endpoint, static_cast<uint8_t*>(buffer), *size,
                                        completionTimeout ? completionTimeout : noDataTimeout, received);
    *size = received;
    return moved;
}

OVDUsbReturn SimUSBInterface::WritePipe(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t noDataTimeout,
                                        uint32_t completionTimeout)
{
    if (size && !buffer)
        return OVDUsb_BadArgument;
    const Sim::EndpointDescriptor* endpoint = nullptr;
    const OVDUsbReturn result = pipe(pipeRef, false, endpoint);
    if (result != OVDUsb_Success)
        return result;
    uint32_t done = 0;
    device->hostTurnaround();
    // An OUT transfer only reads from the buffer.
    const OVDUsbReturn moved = transfer(false, *endpoint, static_cast<uint8_t*>(const_cast<void*>(buffer)), size,
                                        completionTimeout ? completionTimeout : noDataTimeout, done);
    // A success that moved 500 of 512 bytes becomes OVDUsb_Error; a failure is passed on
    // unchanged.
    return WholeWriteResult(moved, done, size);
}

void SimUSBInterface::complete(OVDUsb_AsyncCallback callback, void* user, OVDUsbReturn result, uint32_t bytes)
{
    // The reference taken at submission is given back on the delivery thread once the
    // completion has been delivered (the pipeline's own completion runs here at once).
    if (BulkPipeline::completesOnAnyThread(callback)) {
        callback(result, bytes, user);
        // The release is posted even though the callback has already run: a last release made on
        // the queue's thread would run the destructor there, and a thread cannot join itself.
        device->delivery()->post([this] { Release(); });
        return;
    }
    device->delivery()->post([this, callback, user, result, bytes] {
        // The callback comes before Release(), which may destroy this object.
        callback(result, bytes, user);
        Release();
    });
}

// An error return means that nothing was queued and the callback will not run. Otherwise the
// buffer is used in place, not copied, and must stay valid until the completion.
OVDUsbReturn SimUSBInterface::submit(bool in, uint8_t pipeRef, uint8_t* buffer, uint32_t size,
                                     OVDUsb_AsyncCallback callback, void* user)
{
    if (!callback || (size && !buffer))
        return OVDUsb_BadArgument;
    const Sim::EndpointDescriptor* endpoint = nullptr;
    const OVDUsbReturn result = pipe(pipeRef, in, endpoint);
    if (result != OVDUsb_Success)
        return result;
    std::lock_guard<std::mutex> lock(queueMutex);
    if (stopping)
        return OVDUsb_NotOpen;
    Queued entry;
    entry.in = in;
    entry.pipeRef = pipeRef;
    entry.buffer = buffer;
    entry.size = size;
    entry.callback = callback;
    entry.user = user;
    // Worked out before the entry is added, or the queue would never look empty. Of three
    // transfers submitted quickly to an idle interface, the first gets false and the next two get
    // true.
    entry.behind = transferring || !queue.empty();
    AddRef(); // until the completion has been delivered
    queue.push_back(entry);
    // The thread starts with the first submission; queueMutex is held, so two callers cannot both
    // start one.
    if (!queueThread.joinable())
        queueThread = std::thread([this] { runQueue(); });
    queueWake.notify_one();
    return OVDUsb_Success;
}

void SimUSBInterface::runQueue()
{
    std::unique_lock<std::mutex> lock(queueMutex);
    for (;;) {
        queueWake.wait(lock, [this] { return stopping || !queue.empty(); });
        // Being awake with an empty queue means that stopQueue() has set stopping.
        if (queue.empty())
            return;
        const Queued entry = queue.front();
        queue.pop_front();
        transferring = true;
        // Unlocked during the transfer and its completion, so that submit() can add entries
        // meanwhile, even from a callback that runs on this thread.
        lock.unlock();
        uint32_t moved = 0;
        const Sim::EndpointDescriptor* endpoint = nullptr;
        // Checked again because the interface may have been closed since the submission; the entry
        // then completes with OVDUsb_NotOpen and 0 bytes.
        OVDUsbReturn result = pipe(entry.pipeRef, entry.in, endpoint);
        if (result == OVDUsb_Success) {
            if (!entry.behind)
                device->hostTurnaround();
            result = transfer(entry.in, *endpoint, entry.buffer, entry.size, kAsyncTimeoutMs, moved, entry.behind);
        }
        complete(entry.callback, entry.user, result, moved);
        lock.lock();
        // Cleared only after complete(), so a transfer submitted from a callback run inside it
        // still counts as following this one.
        transferring = false;
    }
}

void SimUSBInterface::stopQueue()
{
    std::deque<Queued> left;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stopping = true;
        // Emptying the queue under the lock makes the thread return at its next look. The join
        // then lets a transfer already on the bus finish first.
        left.swap(queue);
        queueWake.notify_all();
    }
    if (queueThread.joinable() && queueThread.get_id() != std::this_thread::get_id())
        queueThread.join();
    for (const Queued& entry : left)
        complete(entry.callback, entry.user, OVDUsb_Aborted, 0);
}

OVDUsbReturn SimUSBInterface::ReadPipeAsync(uint8_t pipeRef, void* buffer, uint32_t size,
                                            OVDUsb_AsyncCallback callback, void* user)
{
    return submit(true, pipeRef, static_cast<uint8_t*>(buffer), size, callback, user);
}

OVDUsbReturn SimUSBInterface::WritePipeAsync(uint8_t pipeRef, const void* buffer, uint32_t size,
                                             OVDUsb_AsyncCallback callback, void* user)
{
    return submit(false, pipeRef, static_cast<uint8_t*>(const_cast<void*>(buffer)), size, callback, user);
}

OVDUsbReturn SimUSBInterface::USBInterfaceOpen()
{
    auto& attachment = device->attachment();
    if (!attachment->isConnected())
        return OVDUsb_NoDevice;
    std::lock_guard<std::mutex> lock(attachment->hostMutex);
    if (open)
        return OVDUsb_Success;
    // Claims go by interface number, so two objects for different alternate settings of interface
    // 0 exclude each other. Opening the same object twice adds no second claim.
    auto& claimed = attachment->claimedInterfaces;
    if (std::find(claimed.begin(), claimed.end(), descriptor.number) != claimed.end())
        return OVDUsb_ExclusiveAccess;
    claimed.push_back(descriptor.number);
    open = true;
    return OVDUsb_Success;
}

// Does not touch the queue: a transfer still waiting fails in pipe() when its turn comes, and one
// already on the bus runs to its end.
OVDUsbReturn SimUSBInterface::USBInterfaceClose()
{
    auto& attachment = device->attachment();
    std::lock_guard<std::mutex> lock(attachment->hostMutex);
    if (!open)
        return OVDUsb_NotOpen;
    open = false;
    auto& claimed = attachment->claimedInterfaces;
    claimed.erase(std::remove(claimed.begin(), claimed.end(), descriptor.number), claimed.end());
    return OVDUsb_Success;
}

} // namespace OVD::USB
