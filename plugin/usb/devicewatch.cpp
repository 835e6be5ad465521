/*
 * Filters devices by copied id lists, keeps one reference for each reported device in a map and
 * drives the added and removed callbacks. A device enters the map before its added callback and
 * leaves it before its removed callback, but its reference goes only after that callback returns.
 * No lock protects the map or the lists, so calls must not overlap.
 */
#include "devicewatch_p.h"

#include "usbdiagnostics_p.h"

#include <algorithm>
#include <new>

namespace OVD::USB {

DeviceWatch::DeviceWatch(OVDUsb_DeviceCallback added, void* addedRefcon_, OVDUsb_DeviceCallback removed,
                         void* removedRefcon_)
    : addedCallback(added), addedRefcon(addedRefcon_), removedCallback(removed), removedRefcon(removedRefcon_)
{
}

DeviceWatch::~DeviceWatch()
{
    releaseAll();
}

bool DeviceWatch::CopyDeviceMatch(const OVDUsb_DeviceMatch* match)
{
    if (!match)
        return true;
    try {
        if (match->vendorIds && match->vendorIdCount)
            vendorIds.assign(match->vendorIds, match->vendorIds + match->vendorIdCount);
        if (match->productIds && match->productIdCount)
            productIds.assign(match->productIds, match->productIds + match->productIdCount);
    } catch (const std::bad_alloc&) {
        OVDUSB_REPORT("malloc failed");
        return false;
    }
    return true;
}

// An empty list accepts every id, and both lists must accept. Vendors {1, 2} with no products let
// 2:9 through but not 3:9.
bool DeviceWatch::passes(uint32_t vendorId, uint32_t productId) const
{
    if (!vendorIds.empty() && std::find(vendorIds.begin(), vendorIds.end(), vendorId) == vendorIds.end())
        return false;
    if (!productIds.empty() && std::find(productIds.begin(), productIds.end(), productId) == productIds.end())
        return false;
    return true;
}

bool DeviceWatch::singlePair(uint32_t& vendorId, uint32_t& productId) const
{
    if (vendorIds.size() != 1 || productIds.size() != 1)
        return false;
    vendorId = vendorIds.front();
    productId = productIds.front();
    return true;
}

void DeviceWatch::deviceAdded(Key key, IUSBDevice* device)
{
    if (!device)
        return;
    // A known key keeps its first object; the reference handed over with the duplicate is dropped
    // without a callback.
    if (contains(key)) {
        device->Release();
        return;
    }
    devices[key] = device;
    if (addedCallback)
        addedCallback(device, addedRefcon);
}

void DeviceWatch::deviceRemoved(Key key)
{
    auto it = devices.find(key);
    if (it == devices.end()) {
        OVDUSB_REPORT("Instance not found in map %p", reinterpret_cast<void*>(key));
        return;
    }
    IUSBDevice* device = it->second;
    devices.erase(it);
    if (removedCallback)
        removedCallback(device, removedRefcon);
    device->Release();
}

void DeviceWatch::releaseAll()
{
    std::map<Key, IUSBDevice*> list;
    // The map is empty before the first Release() runs, so code reached from there finds no entry
    // for a device being dropped.
    list.swap(devices);
    for (auto& entry : list)
        entry.second->Release();
}

} // namespace OVD::USB
