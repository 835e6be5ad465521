#include "simusbinterface.h"

#include "deliverycontext_p.h"
#include "simusbdevice.h"

#include <algorithm>

namespace OVD::USB {

SimUSBInterface::SimUSBInterface(SimUSBDevice* owner, const Sim::InterfaceDescriptor& interface)
    : device(owner), descriptor(interface)
{
    device->AddRef();
}

SimUSBInterface::~SimUSBInterface()
{
    USBInterfaceClose();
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
    if (pipeRef == 0 || pipeRef > descriptor.endpoints.size())
        return OVDUsb_UnknownPipe;
    const Sim::EndpointDescriptor& endpoint = descriptor.endpoints[pipeRef - 1];
    *direction = endpoint.isIn() ? kOVDUsbDirectionIn : kOVDUsbDirectionOut;
    *transferType = endpoint.transferType();
    *maxPacketSize = endpoint.maxPacketSize;
    *interval = endpoint.interval;
    return OVDUsb_Success;
}

OVDUsbReturn SimUSBInterface::pipe(uint8_t pipeRef, bool wantIn, const Sim::EndpointDescriptor*& endpoint) const
{
    {
        std::lock_guard<std::mutex> lock(device->attachment()->hostMutex);
        if (!open)
            return OVDUsb_NotOpen;
    }
    if (pipeRef == 0 || pipeRef > descriptor.endpoints.size())
        return OVDUsb_UnknownPipe;
    endpoint = &descriptor.endpoints[pipeRef - 1];
    if (endpoint->isIn() != wantIn)
        return OVDUsb_BadArgument;
    return OVDUsb_Success;
}

OVDUsbReturn SimUSBInterface::ClearPipeStallBothEnds(uint8_t pipeRef)
{
    const Sim::EndpointDescriptor* endpoint = nullptr;
    OVDUsbReturn result = pipe(pipeRef, true, endpoint);
    if (result == OVDUsb_BadArgument)
        result = OVDUsb_Success; // either direction will do here
    if (result != OVDUsb_Success)
        return result;
    // CLEAR_FEATURE(ENDPOINT_HALT) resets the device side; the host side has no state here.
    OVDUsb_DevRequest request;
    request.bmRequestType = 0x02;
    request.bRequest = 1;
    request.wValue = 0;
    request.wIndex = endpoint->address;
    Sim::SetupPacket setup{request.bmRequestType, request.bRequest, request.wValue, request.wIndex, 0};
    uint32_t transferred = 0;
    return SimStatusToOVDUsbReturn(device->attachment()->control(setup, nullptr, transferred));
}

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
    const uint32_t timeout = completionTimeout ? completionTimeout : noDataTimeout;
    const Sim::Status status =
        device->attachment()->bulkIn(endpoint->address, static_cast<uint8_t*>(buffer), *size, received, timeout);
    *size = received;
    return SimStatusToOVDUsbReturn(status);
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
    const uint32_t timeout = completionTimeout ? completionTimeout : noDataTimeout;
    return SimStatusToOVDUsbReturn(
        device->attachment()->bulkOut(endpoint->address, static_cast<const uint8_t*>(buffer), size, done, timeout));
}

void SimUSBInterface::complete(OVDUsb_AsyncCallback callback, void* user, OVDUsbReturn result, uint32_t bytes)
{
    if (!callback)
        return;
    AddRef();
    device->delivery()->post([this, callback, user, result, bytes] {
        callback(result, bytes, user);
        Release();
    });
}

OVDUsbReturn SimUSBInterface::ReadPipeAsync(uint8_t pipeRef, void* buffer, uint32_t size,
                                            OVDUsb_AsyncCallback callback, void* user)
{
    if (!callback)
        return OVDUsb_BadArgument;
    uint32_t received = size;
    const OVDUsbReturn result = ReadPipe(pipeRef, buffer, &received, 0, 7000);
    if (result == OVDUsb_NotOpen || result == OVDUsb_UnknownPipe || result == OVDUsb_BadArgument)
        return result;
    complete(callback, user, result, received);
    return OVDUsb_Success;
}

OVDUsbReturn SimUSBInterface::WritePipeAsync(uint8_t pipeRef, const void* buffer, uint32_t size,
                                             OVDUsb_AsyncCallback callback, void* user)
{
    if (!callback)
        return OVDUsb_BadArgument;
    const OVDUsbReturn result = WritePipe(pipeRef, buffer, size, 0, 7000);
    if (result == OVDUsb_NotOpen || result == OVDUsb_UnknownPipe || result == OVDUsb_BadArgument)
        return result;
    complete(callback, user, result, result == OVDUsb_Success ? size : 0);
    return OVDUsb_Success;
}

OVDUsbReturn SimUSBInterface::USBInterfaceOpen()
{
    auto& attachment = device->attachment();
    if (!attachment->isConnected())
        return OVDUsb_NoDevice;
    std::lock_guard<std::mutex> lock(attachment->hostMutex);
    if (open)
        return OVDUsb_Success;
    auto& claimed = attachment->claimedInterfaces;
    if (std::find(claimed.begin(), claimed.end(), descriptor.number) != claimed.end())
        return OVDUsb_ExclusiveAccess;
    claimed.push_back(descriptor.number);
    open = true;
    return OVDUsb_Success;
}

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
