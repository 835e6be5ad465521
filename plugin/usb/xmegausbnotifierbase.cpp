/*
 * Sorts attached devices into three maps keyed by platform pointer: retrying, refusedMap and
 * deviceMap. An arrival that matches specs gets one attempt and then goes to deviceMap, to
 * refusedMap or to a worker thread, or is dropped. The worker posts its outcome through
 * retryDelivery, and retryFinished passes it on to the same addDevice or addRefused. A removal
 * searches the maps in that order and stops at the first hit. The maps have no lock of their own,
 * so arrivals, removals and retry results belong on the one delivery thread.
 */
#include "xmegausbnotifierbase.h"

#include "deliverycontext_p.h"
#include "iusbdevice.h"

#include <QThread>

#include <algorithm>
#include <mutex>

namespace OVD::USB {

// Posted callbacks hold this weakly instead of the notifier itself. The mutex stays locked for the
// whole of retryFinished, so a destructor on another thread waits for that to end.
struct XmegaUSBNotifierBase::Anchor {
    std::recursive_mutex mutex;
    XmegaUSBNotifierBase* notifier = nullptr;
};

// Shared by the worker, its posted callback and the retrying map. The worker hands over result and
// failure under the mutex; removed is used only by deviceRemovedNotification and retryFinished,
// and the worker does not look at it.
struct XmegaUSBNotifierBase::Retry {
    IUSBDevice* usb = nullptr; // one reference
    uint16_t vendor = 0;
    uint16_t product = 0;
    XmegaDeviceSpec::Factory factory = nullptr;
    std::mutex mutex;
    XmegaUSBDevice* result = nullptr; // one reference, until taken
    XmegaUSBDevice::SetupFailure failure = XmegaUSBDevice::SetupFailure::Other;
    bool removed = false;

    ~Retry()
    {
        if (result)
            result->release();
        if (usb)
            usb->Release();
    }
};

XmegaUSBNotifierBase::XmegaUSBNotifierBase() : anchor(std::make_shared<Anchor>())
{
    anchor->notifier = this;
}

XmegaUSBNotifierBase::~XmegaUSBNotifierBase()
{
    // Retries still running find nobody; their devices go with them.
    {
        std::lock_guard<std::recursive_mutex> lock(anchor->mutex);
        anchor->notifier = nullptr;
    }
    // Each join waits until that worker has finished its attempts and the delays between them, so
    // destruction can take that long.
    for (auto& entry : retryThreads) {
        if (entry.second.joinable())
            entry.second.join();
    }
    retryThreads.clear();
    retrying.clear();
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
        // The two lists lose the pairing: specs (1, 10) and (2, 20) give vendors 1, 2 and products
        // 10, 20, which also fit (1, 20). deviceAddedNotification therefore compares whole pairs
        // again.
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
        if (spec.vendorId == vendorId && spec.productId == productId) {
            XmegaUSBDevice::Setup setup;
            // The result goes to the caller alone: it enters no map, so devices() does not list it
            // and the destructor does not release it.
            return spec.factory ? spec.factory(usb, setup) : nullptr;
        }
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
    // A repeated arrival would overwrite the entry and lose the reference it holds.
    if (deviceMap.count(usb) || refusedMap.count(usb) || retrying.count(usb))
        return;
    XmegaDeviceSpec::Factory factory = nullptr;
    for (const XmegaDeviceSpec& spec : specs) {
        if (spec.vendorId == vendor && spec.productId == product) {
            factory = spec.factory;
            break;
        }
    }
    if (!factory)
        return;
    // One attempt here; the retries wait, and waiting is not for this thread.
    XmegaUSBDevice::Setup first;
    // Attempts count from 0: this setup makes number 0 only, and startRetry goes on from 1.
    first.lastAttempt = 0;
    XmegaUSBDevice* device = factory(usb, first);
    if (!device) {
        const XmegaUSBDevice::SetupFailure failure = first.failure;
        // Failures outside these two cases leave no record, and the device is ignored until it
        // arrives again.
        if (failure == XmegaUSBDevice::SetupFailure::NotPermitted)
            addRefused(usb, vendor, product);
        else if (failure == XmegaUSBDevice::SetupFailure::OpenFailed && XmegaUSBDevice::kOpenAttempts > 1)
            startRetry(usb, vendor, product, factory);
        return;
    }
    addDevice(usb, device);
}

// Takes over the caller's reference on the device. One that fails the boot check is released
// unannounced and enters no map, so its later removal finds nothing to report.
void XmegaUSBNotifierBase::addDevice(IUSBDevice* usb, XmegaUSBDevice* device)
{
    if (checkBootedFlag && !checkBooted(device)) {
        device->release();
        return;
    }
    deviceMap[usb] = device;
    onDeviceAdded(device);
}

void XmegaUSBNotifierBase::addRefused(IUSBDevice* usb, uint16_t vendor, uint16_t product)
{
    const RefusedDevice refused{reinterpret_cast<uintptr_t>(usb), vendor, product};
    // While this reference is held the object cannot be freed, so its address stays a unique key.
    usb->AddRef();
    refusedMap[usb] = refused;
    if (accessListener)
        accessListener(refused, true);
}

void XmegaUSBNotifierBase::startRetry(IUSBDevice* usb, uint16_t vendor, uint16_t product,
                                      XmegaDeviceSpec::Factory factory)
{
    auto retry = std::make_shared<Retry>();
    usb->AddRef();
    retry->usb = usb;
    retry->vendor = vendor;
    retry->product = product;
    retry->factory = factory;
    if (!retryDelivery)
        retryDelivery = DeliveryContext::create(QThread::currentThread());
    retrying[usb] = retry;
    std::weak_ptr<Anchor> weak = anchor;
    std::shared_ptr<DeliveryContext> delivery = retryDelivery;
    // Keyed by the Retry, not by usb: after an unplug and replug the same pointer can have an old
    // worker and a new one at once. The lambda does not capture this, so the worker never reaches
    // into the maps.
    retryThreads[retry.get()] = std::thread([retry, weak, delivery] {
        // The attempts after the first, each after the retry delay, as one setup makes them.
        XmegaUSBDevice::Setup rest;
        rest.firstAttempt = 1;
        XmegaUSBDevice* made = retry->factory(retry->usb, rest);
        {
            std::lock_guard<std::mutex> lock(retry->mutex);
            retry->result = made;
            retry->failure = rest.failure;
        }
        delivery->post([retry, weak] {
            if (auto held = weak.lock()) {
                std::lock_guard<std::recursive_mutex> lock(held->mutex);
                if (held->notifier)
                    held->notifier->retryFinished(retry);
            }
        });
    });
}

void XmegaUSBNotifierBase::retryFinished(const std::shared_ptr<Retry>& retry)
{
    auto thread = retryThreads.find(retry.get());
    if (thread != retryThreads.end()) {
        if (thread->second.joinable())
            thread->second.join();
        retryThreads.erase(thread);
    }
    auto pending = retrying.find(retry->usb);
    // If usb was removed and came back meanwhile, the entry belongs to a newer Retry and must
    // stay.
    if (pending != retrying.end() && pending->second == retry)
        retrying.erase(pending);
    XmegaUSBDevice* device = nullptr;
    XmegaUSBDevice::SetupFailure failure;
    {
        std::lock_guard<std::mutex> lock(retry->mutex);
        device = retry->result;
        // Ownership moves to the local pointer here; otherwise ~Retry would release the device a
        // second time.
        retry->result = nullptr;
        failure = retry->failure;
    }
    // Unplugged while it was being tried: it never arrived.
    if (retry->removed) {
        if (device)
            device->release();
        return;
    }
    if (device)
        addDevice(retry->usb, device);
    else if (failure == XmegaUSBDevice::SetupFailure::NotPermitted)
        addRefused(retry->usb, retry->vendor, retry->product);
}

void XmegaUSBNotifierBase::deviceRemovedNotification(IUSBDevice* usb)
{
    auto pending = retrying.find(usb);
    if (pending != retrying.end()) {
        // The worker runs on; this flag makes retryFinished discard its result.
        pending->second->removed = true;
        retrying.erase(pending);
        return;
    }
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
    // Taken out before the callback, so devices() no longer lists it, while the map's reference
    // keeps it alive until the callback returns.
    deviceMap.erase(it);
    onDeviceRemoved(device);
    device->release();
}

// True only for a device that reports it is not in the bootloader. One first seen in the
// bootloader is remembered by UUID, rebooted and turned down for now; its next arrival passes if
// it has left the bootloader. If it has not, it is dropped and forgotten, so a third such arrival
// would be rebooted again.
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
