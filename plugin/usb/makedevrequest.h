#pragma once
// Builder for one control request of the XMEGA protocol. Both timeouts are 1000 ms.

#include "ovdusbtypes.h"

namespace OVD::USB {

class IUSBDevice;

class MakeDevRequest {
public:
    MakeDevRequest(uint8_t requestType, uint8_t request, uint16_t index);

    MakeDevRequest& value(uint16_t wValue);
    MakeDevRequest& index(uint16_t wIndex);
    MakeDevRequest& data(uint16_t length, void* pointer);
    MakeDevRequest& data(uint16_t length, const void* pointer);

    // True only for OVDUsb_Success with the whole data stage moved (wLenDone == wLength).
    bool sendOK(IUSBDevice* device);
    OVDUsbReturn doRequest(IUSBDevice* device);

    const OVDUsb_DevRequest& request() const { return req; }

private:
    OVDUsb_DevRequest req;
};

} // namespace OVD::USB
