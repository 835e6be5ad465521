/*
 * Runs bulk and interrupt transfers on the pipes of one interface, either blocking or with a
 * completion callback. The device must be open and USBInterfaceOpen() must have claimed the
 * interface; pipe() checks this and the pipe reference ahead of each transfer. An asynchronous
 * transfer goes from submit() to transferDone() on libusb's event thread and holds a reference on
 * the interface until its callback has run. The pending set, guarded by pendingMutex, lets
 * USBInterfaceClose() cancel and await what is still in flight.
 */
#include "cusbinterface.h"

#include "bulkpipeline_p.h"
#include "cusbdevice.h"
#include "deliverycontext_p.h"
#include "libusbresult.h"
#include "libusbsynctransfer.h"
#include "transfercount.h"

#include <libusb.h>

#include <new>

namespace OVD::USB {

// Travels in the transfer's user_data from submit() to transferDone(), which deletes it. The plain
// owner pointer stays valid because submit() takes a reference for each transfer.
struct CUSBInterface::AsyncContext {
    CUSBInterface* owner;
    OVDUsb_AsyncCallback callback;
    void* user;
};

CUSBInterface::CUSBInterface(CUSBDevice* owner, const LibusbInterfaceSetting& interfaceSetting)
    : device(owner), setting(interfaceSetting)
{
    // Keeps the device, and with it the delivery context, alive for as long as the interface
    // exists.
    device->AddRef();
}

CUSBInterface::~CUSBInterface()
{
    // Must come before the device's Release(), which may destroy the device and close the handle
    // the claim belongs to.
    USBInterfaceClose();
    device->Release();
}

#define LIBUSB_IF_GETTER(name, field) \
    OVDUsbReturn CUSBInterface::name(uint8_t* value) \
    { \
        if (!value) \
            return OVDUsb_BadArgument; \
        *value = (field); \
        return OVDUsb_Success; \
    }

LIBUSB_IF_GETTER(GetInterfaceClass, setting.interfaceClass)
LIBUSB_IF_GETTER(GetInterfaceNumber, setting.number)
LIBUSB_IF_GETTER(GetInterfaceProtocol, setting.interfaceProtocol)
LIBUSB_IF_GETTER(GetInterfaceSubClass, setting.interfaceSubClass)
LIBUSB_IF_GETTER(GetNumEndpoints, static_cast<uint8_t>(setting.pipes.size()))

#undef LIBUSB_IF_GETTER

OVDUsbReturn CUSBInterface::GetPipeProperties(uint8_t pipeRef, uint8_t* direction, uint8_t* transferType,
                                              uint16_t* maxPacketSize, uint8_t* interval)
{
    if (!direction || !transferType || !maxPacketSize || !interval)
        return OVDUsb_BadArgument;
    // References count from 1: with two pipes, 1 and 2 select entries 0 and 1, while 0 and 3 are
    // unknown.
    if (pipeRef == 0 || pipeRef > setting.pipes.size())
        return OVDUsb_UnknownPipe;
    const LibusbPipe& p = setting.pipes[pipeRef - 1];
    *direction = p.direction;
    *transferType = p.transferType;
    *maxPacketSize = p.maxPacketSize;
    *interval = p.interval;
    return OVDUsb_Success;
}

// direction 0xFF accepts either.
OVDUsbReturn CUSBInterface::pipe(uint8_t pipeRef, uint8_t direction, const LibusbPipe*& found) const
{
    // Both are checked because the device can be closed while the interface still counts as
    // claimed.
    if (!claimed || !device->handle())
        return OVDUsb_NotOpen;
    if (pipeRef == 0 || pipeRef > setting.pipes.size())
        return OVDUsb_UnknownPipe;
    found = &setting.pipes[pipeRef - 1];
    // found is already set here, so callers may rely on it only after OVDUsb_Success.
    if (direction != 0xFF && found->direction != direction)
        return OVDUsb_BadArgument;
    return OVDUsb_Success;
}

OVDUsbReturn CUSBInterface::ClearPipeStallBothEnds(uint8_t pipeRef)
{
    const LibusbPipe* p = nullptr;
    const OVDUsbReturn result = pipe(pipeRef, 0xFF, p);
    if (result != OVDUsb_Success)
        return result;
    if (device->isGone())
        return OVDUsb_NoDevice;
    // libusb_clear_halt sends CLEAR_FEATURE(ENDPOINT_HALT) and resets the host side's toggle.
    return device->result(libusb_clear_halt(device->handle(), p->address));
}

OVDUsbReturn CUSBInterface::syncTransfer(const LibusbPipe& p, unsigned char* data, uint32_t size, uint32_t& done,
                                         unsigned int timeout)
{
    done = 0;
    if (device->isGone())
        return OVDUsb_NoDevice;
    int moved = 0;
    // Gives libusb a valid address for a zero-length transfer, where the caller's pointer may be
    // null.
    unsigned char empty = 0;
    // A zero-length transfer is an explicit zero-length packet.
    unsigned char* buffer = size ? data : &empty;
    // Stays the result for control and isochronous pipes, for which nothing is sent.
    int result = LIBUSB_ERROR_NOT_SUPPORTED;
    if (p.transferType == kOVDUsbTransferBulk || p.transferType == kOVDUsbTransferInterrupt)
        result = syncPipeTransfer(device->handle(), p.address, p.transferType == kOVDUsbTransferInterrupt, buffer,
                                  static_cast<int>(size), &moved, timeout);
    // Set whatever the result is, so a count stored by a transfer that then failed still reaches
    // the caller.
    done = moved > 0 ? static_cast<uint32_t>(moved) : 0;
    return device->result(result);
}

OVDUsbReturn CUSBInterface::ReadPipe(uint8_t pipeRef, void* buffer, uint32_t* size, uint32_t noDataTimeout,
                                     uint32_t completionTimeout)
{
    if (!size || (*size && !buffer))
        return OVDUsb_BadArgument;
    const LibusbPipe* p = nullptr;
    const OVDUsbReturn result = pipe(pipeRef, kOVDUsbDirectionIn, p);
    if (result != OVDUsb_Success)
        return result;
    // The returns above leave *size alone; from here on it is overwritten with the received count,
    // even on an error.
    uint32_t done = 0;
    const OVDUsbReturn moved = syncTransfer(*p, static_cast<unsigned char*>(buffer), *size, done,
                                            completionTimeout ? completionTimeout : noDataTimeout);
    *size = done;
    return moved;
}

OVDUsbReturn CUSBInterface::WritePipe(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t noDataTimeout,
                                      uint32_t completionTimeout)
{
    if (size && !buffer)
        return OVDUsb_BadArgument;
    const LibusbPipe* p = nullptr;
    const OVDUsbReturn result = pipe(pipeRef, kOVDUsbDirectionOut, p);
    if (result != OVDUsb_Success)
        return result;
    uint32_t done = 0;
    // libusb takes a non-const buffer for both directions; OUT transfers only read it.
    const OVDUsbReturn moved = syncTransfer(*p, static_cast<unsigned char*>(const_cast<void*>(buffer)), size, done,
                                            completionTimeout ? completionTimeout : noDataTimeout);
    // WritePipe() has no output for the byte count, so the count and the requested size both go
    // into the result.
    return WholeWriteResult(moved, done, size);
}

OVDUsbReturn CUSBInterface::submit(uint8_t pipeRef, uint8_t direction, void* buffer, uint32_t size,
                                   OVDUsb_AsyncCallback callback, void* user)
{
    if (!callback || (size && !buffer))
        return OVDUsb_BadArgument;
    const LibusbPipe* p = nullptr;
    const OVDUsbReturn result = pipe(pipeRef, direction, p);
    if (result != OVDUsb_Success)
        return result;
    if (p->transferType != kOVDUsbTransferBulk && p->transferType != kOVDUsbTransferInterrupt)
        return OVDUsb_Error;
    if (device->isGone())
        return OVDUsb_NoDevice;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    auto* context = new (std::nothrow) AsyncContext{this, callback, user};
    // Freeing null is harmless in both calls, so one branch covers either allocation failing.
    if (!transfer || !context) {
        libusb_free_transfer(transfer);
        delete context;
        return OVDUsb_NoResources;
    }
    // The final 0 means no timeout: the transfer lasts until it completes, fails or is cancelled
    // by cancelPending().
    if (p->transferType == kOVDUsbTransferBulk)
        libusb_fill_bulk_transfer(transfer, device->handle(), p->address, static_cast<unsigned char*>(buffer),
                                  static_cast<int>(size), &CUSBInterface::transferDone, context, 0);
    else
        libusb_fill_interrupt_transfer(transfer, device->handle(), p->address, static_cast<unsigned char*>(buffer),
                                       static_cast<int>(size), &CUSBInterface::transferDone, context, 0);
    AddRef(); // until the completion has been delivered
    {
        // Inserted before submission because transferDone() may run before
        // libusb_submit_transfer() returns. A later insert would leave a freed transfer in the
        // set, and cancelPending() would wait for it forever.
        std::lock_guard<std::mutex> lock(pendingMutex);
        pending.insert(transfer);
    }
    const int submitted = libusb_submit_transfer(transfer);
    // A refused transfer never reaches transferDone(), so the set entry, the transfer, the context
    // and the reference are all undone here.
    if (submitted != LIBUSB_SUCCESS) {
        {
            std::lock_guard<std::mutex> lock(pendingMutex);
            pending.erase(transfer);
        }
        libusb_free_transfer(transfer);
        delete context;
        Release();
        // The caller's own reference must still be held, since device is used after the Release()
        // above.
        return device->result(submitted);
    }
    return OVDUsb_Success;
}

// On libusb's event thread: note the outcome and hand the callback to the delivery thread.
void CUSBInterface::transferDone(libusb_transfer* transfer)
{
    auto* context = static_cast<AsyncContext*>(transfer->user_data);
    CUSBInterface* owner = context->owner;
    const OVDUsbReturn result = LibusbTransferStatusToOVDUsbReturn(transfer->status);
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
        owner->device->markGone();
    const auto bytes = static_cast<uint32_t>(transfer->actual_length > 0 ? transfer->actual_length : 0);
    const OVDUsb_AsyncCallback callback = context->callback;
    void* user = context->user;
    delete context;
    {
        // Once the set is empty, cancelPending() may return and the claim may go before the
        // callback has run. owner itself stays valid through the reference from submit().
        std::lock_guard<std::mutex> lock(owner->pendingMutex);
        owner->pending.erase(transfer);
        owner->pendingDone.notify_all();
    }
    libusb_free_transfer(transfer);
    // The pipeline's own completion runs here at once; the reference goes on the delivery thread.
    if (BulkPipeline::completesOnAnyThread(callback)) {
        callback(result, bytes, user);
        // The last Release() runs the destructor, which may release the claim and close the
        // device; posting keeps that off libusb's event thread.
        owner->device->delivery()->post([owner] { owner->Release(); });
        return;
    }
    owner->device->delivery()->post([owner, callback, user, result, bytes] {
        // The callback comes before Release(), so the interface still exists while it runs.
        callback(result, bytes, user);
        owner->Release();
    });
}

OVDUsbReturn CUSBInterface::ReadPipeAsync(uint8_t pipeRef, void* buffer, uint32_t size, OVDUsb_AsyncCallback callback,
                                          void* user)
{
    return submit(pipeRef, kOVDUsbDirectionIn, buffer, size, callback, user);
}

OVDUsbReturn CUSBInterface::WritePipeAsync(uint8_t pipeRef, const void* buffer, uint32_t size,
                                           OVDUsb_AsyncCallback callback, void* user)
{
    return submit(pipeRef, kOVDUsbDirectionOut, const_cast<void*>(buffer), size, callback, user);
}

OVDUsbReturn CUSBInterface::USBInterfaceOpen()
{
    // Claims do not nest: opening twice succeeds, and one close gives the interface up.
    if (claimed)
        return OVDUsb_Success;
    libusb_device_handle* h = device->handle();
    if (!h)
        return OVDUsb_NotOpen;
    const int result = libusb_claim_interface(h, setting.number);
    if (result != LIBUSB_SUCCESS)
        return LibusbErrorToOVDUsbReturn(result);
    claimed = true;
    return OVDUsb_Success;
}

void CUSBInterface::cancelPending()
{
    // The wait gives up pendingMutex, which transferDone() needs to erase each transfer. Called on
    // the event thread with transfers pending, this would block for good.
    std::unique_lock<std::mutex> lock(pendingMutex);
    for (libusb_transfer* transfer : pending)
        libusb_cancel_transfer(transfer);
    // The event thread completes cancelled transfers; it never waits for us.
    pendingDone.wait(lock, [this] { return pending.empty(); });
}

OVDUsbReturn CUSBInterface::USBInterfaceClose()
{
    if (!claimed)
        return OVDUsb_NotOpen;
    // Transfers end before the claim is released; with three pending, this returns only after the
    // third has been erased.
    cancelPending();
    claimed = false;
    libusb_device_handle* h = device->handle();
    // If the device was closed first, its handle is gone and there is nothing to release; claimed
    // is already false by then.
    if (!h)
        return OVDUsb_NotOpen;
    return LibusbErrorToOVDUsbReturn(libusb_release_interface(h, setting.number));
}

} // namespace OVD::USB
