#pragma once
// The part of a device notification that every binding shares: the callbacks, the copied id
// filter, and the map from the binding's device identity to the device object reported for it.
// Used on the delivery thread only.

#include "iusbdevice.h"
#include "ovdusbnotification.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace OVD::USB {

// The handle returned by the install; each binding derives its own.
struct _OVDUsb_Notifier {
    virtual ~_OVDUsb_Notifier() = default;
};

class DeviceWatch {
public:
    using Key = uintptr_t;

    DeviceWatch(OVDUsb_DeviceCallback added, void* addedRefcon, OVDUsb_DeviceCallback removed, void* removedRefcon);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Copies the caller's id lists; false (with a diagnostic) when memory runs out.
    bool CopyDeviceMatch(const OVDUsb_DeviceMatch* match);
    bool passes(uint32_t vendorId, uint32_t productId) const;
    // Exactly one vendor and one product: the platform can filter by itself.
    bool singlePair(uint32_t& vendorId, uint32_t& productId) const;

    bool contains(Key key) const { return devices.count(key) != 0; }
    // The device object reported for key, or null.
    IUSBDevice* find(Key key) const
    {
        auto it = devices.find(key);
        return it == devices.end() ? nullptr : it->second;
    }
    // Takes over the caller's reference on device and reports it.
    void deviceAdded(Key key, IUSBDevice* device);
    // Reports the removal and drops the layer's reference.
    void deviceRemoved(Key key);
    // Drops every device without reporting (uninstall).
    void releaseAll();

private:
    OVDUsb_DeviceCallback addedCallback;
    void* addedRefcon;
    OVDUsb_DeviceCallback removedCallback;
    void* removedRefcon;
    std::vector<uint32_t> vendorIds;
    std::vector<uint32_t> productIds;
    std::map<Key, IUSBDevice*> devices;
};

// GET_DESCRIPTOR for the serial-number string (US English) through send, copied out as UTF-16
// code units. Shared by the bindings so that the length rules are the same everywhere.
template <typename Send>
OVDUsbReturn ReadSerialNumberString(Send send, uint8_t stringIndex, uint16_t* buffer, uint32_t* length)
{
    if (!buffer || !length)
        return OVDUsb_BadArgument;
    uint8_t descriptor[128] = {};
    OVDUsb_DevRequest request;
    request.bmRequestType = 0x80;
    request.bRequest = 6;
    request.wValue = static_cast<uint16_t>(0x0300 | stringIndex);
    request.wIndex = 0x0409;
    request.wLength = sizeof descriptor;
    request.pData = descriptor;
    request.noDataTimeout = 1000;
    request.completionTimeout = 1000;
    const OVDUsbReturn result = send(request);
    if (result != OVDUsb_Success)
        return result;
    const uint32_t done = std::min<uint32_t>(request.wLenDone, sizeof descriptor);
    const uint32_t characters = done >= 2 ? (done - 1) / 2 : 0;
    if (*length < characters)
        return OVDUsb_BufferTooSmall;
    *length = characters;
    for (uint32_t i = 0; i < characters; ++i)
        buffer[i] = static_cast<uint16_t>(descriptor[2 + 2 * i] | descriptor[3 + 2 * i] << 8);
    return OVDUsb_Success;
}

} // namespace OVD::USB
