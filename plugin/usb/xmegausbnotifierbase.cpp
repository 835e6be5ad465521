#include "xmegausbnotifierbase.h"

#include "iusbdevice.h"

#include <algorithm>

namespace OVD::USB {

XmegaUSBNotifierBase::XmegaUSBNotifierBase() = default;

XmegaUSBNotifierBase::~XmegaUSBNotifierBase()
{
    // No removal callbacks on the way out.
    for (auto& entry : deviceMap)
        entry.second->release();
    deviceMap.clear();
    for (auto& entry : refusedMap)
        entry.first->Release();
    refusedMap.clear();
    OVDUsb_UninstallDeviceNotification(notification);
    notification = nullptr;
}

void XmegaUSBNotifierBase::startWithDelegate(Delegate* delegate, bool checkBooted)
{
    notifierDelegate = delegate;
    checkBootedFlag = checkBooted;
    startNotification();
}

void XmegaUSBNotifierBase::startNotification()
{
    std::vector<uint32_t> vendors;
    std::vector<uint32_t> products;
    for (const XmegaDeviceSpec& spec : specs) {
        if (std::find(vendors.begin(), vendors.end(), spec.vendorId) == vendors.end())
            vendors.push_back(spec.vendorId);
        if (std::find(products.begin(), products.end(), spec.productId) == products.end())
            products.push_back(spec.productId);
    }
    OVDUsb_DeviceMatch match;
    match.vendorIds = vendors.data();
    match.vendorIdCount = static_cast<uint32_t>(vendors.size());
    match.productIds = products.data();
    match.productIdCount = static_cast<uint32_t>(products.size());
    notification = OVDUsb_InstallDeviceNotification(&deviceAddedNotificationCb, this, &deviceRemovedNotificationCb,
                                                    this, &match, deliveryContext);
}

XmegaUSBDevice* XmegaUSBNotifierBase::createDevice(uint16_t vendorId, uint16_t productId, IUSBDevice* usb)
{
    for (const XmegaDeviceSpec& spec : specs) {
        if (spec.vendorId == vendorId && spec.productId == productId)
            return spec.factory ? spec.factory(usb) : nullptr;
    }
    return nullptr;
}

std::vector<XmegaUSBDevice*> XmegaUSBNotifierBase::devices() const
{
    std::vector<XmegaUSBDevice*> list;
    for (const auto& entry : deviceMap)
        list.push_back(entry.second);
    return list;
}

void XmegaUSBNotifierBase::deviceAddedNotificationCb(IUSBDevice* usb, void* refcon)
{
    static_cast<XmegaUSBNotifierBase*>(refcon)->deviceAddedNotification(usb);
}

void XmegaUSBNotifierBase::deviceRemovedNotificationCb(IUSBDevice* usb, void* refcon)
{
    static_cast<XmegaUSBNotifierBase*>(refcon)->deviceRemovedNotification(usb);
}

void XmegaUSBNotifierBase::deviceAddedNotification(IUSBDevice* usb)
{
    uint16_t vendor = 0;
    uint16_t product = 0;
    if (!usb || usb->GetDeviceVendor(&vendor) != OVDUsb_Success || usb->GetDeviceProduct(&product) != OVDUsb_Success)
        return;
    if (deviceMap.count(usb) || refusedMap.count(usb))
        return;
    XmegaUSBDevice::takeSetupFailure();
    XmegaUSBDevice* device = createDevice(vendor, product, usb);
    if (!device) {
        if (XmegaUSBDevice::takeSetupFailure() == XmegaUSBDevice::SetupFailure::NotPermitted) {
            const RefusedDevice refused{reinterpret_cast<uintptr_t>(usb), vendor, product};
            usb->AddRef();
            refusedMap[usb] = refused;
            if (accessListener)
                accessListener(refused, true);
        }
        return;
    }
    if (checkBootedFlag && !checkBooted(device)) {
        device->release();
        return;
    }
    deviceMap[usb] = device;
    onDeviceAdded(device);
}

void XmegaUSBNotifierBase::deviceRemovedNotification(IUSBDevice* usb)
{
    auto refused = refusedMap.find(usb);
    if (refused != refusedMap.end()) {
        const RefusedDevice gone = refused->second;
        refusedMap.erase(refused);
        if (accessListener)
            accessListener(gone, false);
        usb->Release();
        return;
    }
    auto it = deviceMap.find(usb);
    if (it == deviceMap.end())
        return;
    XmegaUSBDevice* device = it->second;
    deviceMap.erase(it);
    onDeviceRemoved(device);
    device->release();
}

bool XmegaUSBNotifierBase::checkBooted(XmegaUSBDevice* device)
{
    bool bootloader = false;
    if (!device->isInBootloader(bootloader))
        return false;
    if (!bootloader)
        return true;
    XmegaUSBDevice::UUID uuid;
    if (!device->getDeviceUUID(uuid))
        return false;
    auto known = std::find(rebootedDevices.begin(), rebootedDevices.end(), uuid);
    if (known != rebootedDevices.end()) {
        // It came back in the bootloader: drop it and forget it.
        rebootedDevices.erase(known);
        return false;
    }
    rebootedDevices.push_back(uuid);
    device->reboot();
    return false;
}

} // namespace OVD::USB
