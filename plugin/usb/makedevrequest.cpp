#include "makedevrequest.h"

#include "iusbdevice.h"

namespace OVD::USB {

MakeDevRequest::MakeDevRequest(uint8_t requestType, uint8_t request, uint16_t index)
{
    req.bmRequestType = requestType;
    req.bRequest = request;
    req.wIndex = index;
    req.wValue = 0;
    req.wLength = 0;
    req.pData = nullptr;
    req.noDataTimeout = 1000;
    req.completionTimeout = 1000;
}

MakeDevRequest& MakeDevRequest::value(uint16_t wValue)
{
    req.wValue = wValue;
    return *this;
}

MakeDevRequest& MakeDevRequest::index(uint16_t wIndex)
{
    req.wIndex = wIndex;
    return *this;
}

MakeDevRequest& MakeDevRequest::data(uint16_t length, void* pointer)
{
    req.wLength = length;
    req.pData = pointer;
    return *this;
}

MakeDevRequest& MakeDevRequest::data(uint16_t length, const void* pointer)
{
    // OUT requests only read from the buffer.
    return data(length, const_cast<void*>(pointer));
}

bool MakeDevRequest::sendOK(IUSBDevice* device)
{
    // A data stage that moved fewer bytes than asked is a failed request: a short reply would
    // otherwise leave the rest of the caller's buffer reading as an answer ("not busy", "erase
    // finished").
    return doRequest(device) == OVDUsb_Success && req.wLenDone == req.wLength;
}

OVDUsbReturn MakeDevRequest::doRequest(IUSBDevice* device)
{
    if (!device)
        return OVDUsb_NoDevice;
    req.wLenDone = 0;
    return device->DeviceRequest(&req);
}

} // namespace OVD::USB
