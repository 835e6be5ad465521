#pragma once
// A reference-counted USB interface with its pipes. Pipe references run from 1 to the number
// of endpoints of the interface's current alternate setting, in descriptor order.

#include "ovdusbtypes.h"

namespace OVD::USB {

class IUSBInterface {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual OVDUsbReturn GetInterfaceClass(uint8_t* value) = 0;
    virtual OVDUsbReturn GetInterfaceNumber(uint8_t* value) = 0;
    virtual OVDUsbReturn GetInterfaceProtocol(uint8_t* value) = 0;
    virtual OVDUsbReturn GetInterfaceSubClass(uint8_t* value) = 0;
    virtual OVDUsbReturn GetNumEndpoints(uint8_t* value) = 0;
    virtual OVDUsbReturn GetPipeProperties(uint8_t pipeRef, uint8_t* direction, uint8_t* transferType,
                                           uint16_t* maxPacketSize, uint8_t* interval) = 0;
    virtual OVDUsbReturn ClearPipeStallBothEnds(uint8_t pipeRef) = 0;
    // *size is the buffer size on entry and the number of bytes received on return.
    virtual OVDUsbReturn ReadPipe(uint8_t pipeRef, void* buffer, uint32_t* size, uint32_t noDataTimeout,
                                  uint32_t completionTimeout) = 0;
    // A size of 0 sends a zero-length packet.
    virtual OVDUsbReturn WritePipe(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t noDataTimeout,
                                   uint32_t completionTimeout) = 0;
    // Completions run on the delivery thread of the notification that reported the device.
    virtual OVDUsbReturn ReadPipeAsync(uint8_t pipeRef, void* buffer, uint32_t size, OVDUsb_AsyncCallback callback,
                                       void* user) = 0;
    virtual OVDUsbReturn WritePipeAsync(uint8_t pipeRef, const void* buffer, uint32_t size,
                                        OVDUsb_AsyncCallback callback, void* user) = 0;
    virtual OVDUsbReturn USBInterfaceOpen() = 0;
    virtual OVDUsbReturn USBInterfaceClose() = 0;
    virtual ~IUSBInterface() = default;
};

} // namespace OVD::USB
