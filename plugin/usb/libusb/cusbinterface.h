/*
 * Declares the object that CUSBInterfaceIterator::Next creates for one matched interface setting.
 * Blocking and asynchronous pipe calls both name a pipe by its reference and take raw caller
 * buffers. The setting is const after construction, so reading its pipes needs no lock, while the
 * set of pending transfers comes with a mutex and a condition variable of its own.
 */
#pragma once
// The libusb binding's interface: claim and release, pipe properties, synchronous transfers,
// and asynchronous ones whose completions the event thread hands to the delivery thread.

#include "iusbinterface.h"
#include "libusbdescriptors.h"
#include "refcounted_p.h"

#include <condition_variable>
#include <mutex>
#include <set>

// Only pointers to it appear here, so including this header does not pull in libusb.h.
struct libusb_transfer;

namespace OVD::USB {

class CUSBDevice;

class CUSBInterface final : public RefCounted<IUSBInterface> {
public:
    CUSBInterface(CUSBDevice* device, const LibusbInterfaceSetting& setting);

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
    struct AsyncContext;
    // Private, so code outside the class can neither delete an instance nor put one on the stack.
    ~CUSBInterface() override;
    OVDUsbReturn pipe(uint8_t pipeRef, uint8_t direction, const LibusbPipe*& found) const;
    OVDUsbReturn syncTransfer(const LibusbPipe& pipe, unsigned char* data, uint32_t size, uint32_t& done,
                              unsigned int timeout);
    OVDUsbReturn submit(uint8_t pipeRef, uint8_t direction, void* buffer, uint32_t size,
                        OVDUsb_AsyncCallback callback, void* user);
    // Static because libusb calls back through a plain function pointer; the transfer is the only
    // argument, so everything the callback needs must be reachable from it.
    static void transferDone(libusb_transfer* transfer);
    void cancelPending();

    CUSBDevice* device;
    // Held by value, so it stays readable after the iterator and its list are gone.
    const LibusbInterfaceSetting setting;
    bool claimed = false;
    std::mutex pendingMutex;
    std::condition_variable pendingDone;
    // Plain pointers: erasing an entry does not free the transfer.
    std::set<libusb_transfer*> pending;
};

} // namespace OVD::USB
