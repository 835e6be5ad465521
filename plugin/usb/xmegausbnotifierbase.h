#pragma once
// Product-neutral notifier: turns platform arrivals and removals of devices named in the
// device-spec list (vendor and product ids) into protocol objects, with an optional check of the boot mode.
//
// A device is set up on the delivery thread with one open attempt; when that fails (the device
// is busy), the further attempts, with the waits between them, run on a thread of their own and
// the device is announced on the delivery thread once one of them succeeds.

#include "ovdusbnotification.h"
#include "xmegadevicespec.h"
#include "xmegausbdevice.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace OVD::USB {

class DeliveryContext;

class XmegaUSBNotifierBase {
public:
    // Empty polymorphic base; delegates are cast from it.
    class Delegate {
    public:
        virtual ~Delegate() = default;
    };

    // A device of the spec list that the system does not let this user open: it never becomes a
    // protocol object, but it is there. Reported when it arrives and when it goes.
    struct RefusedDevice {
        uintptr_t key; // the same for its arrival and its removal
        uint16_t vendorId;
        uint16_t productId;
    };
    using AccessListener = std::function<void(const RefusedDevice& device, bool present)>;

    XmegaUSBNotifierBase();
    virtual ~XmegaUSBNotifierBase();
    XmegaUSBNotifierBase(const XmegaUSBNotifierBase&) = delete;
    XmegaUSBNotifierBase& operator=(const XmegaUSBNotifierBase&) = delete;

    virtual void detectUnprogrammedDevice() = 0;
    virtual void onDeviceAdded(XmegaUSBDevice* device) = 0;
    virtual void onDeviceRemoved(XmegaUSBDevice* device) = 0;

    // The thread whose event loop delivers later arrivals and removals; null: the starting thread.
    void setDeliveryContext(OVDUsb_DeliveryContext context) { deliveryContext = context; }
    void startWithDelegate(Delegate* delegate, bool checkBooted);
    void startNotification();
    XmegaUSBDevice* createDevice(uint16_t vendorId, uint16_t productId, IUSBDevice* usb);

    void addSpec(const XmegaDeviceSpec& spec) { specs.push_back(spec); }
    // Set before start; called on the delivery thread. Not called on the way out.
    void setAccessListener(AccessListener listener) { accessListener = std::move(listener); }
    const std::vector<XmegaDeviceSpec>& deviceSpecs() const { return specs; }
    bool isStarted() const { return notification != nullptr; }
    // Protocol objects currently held, in no particular order.
    std::vector<XmegaUSBDevice*> devices() const;

protected:
    Delegate* delegate() const { return notifierDelegate; }

private:
    static void deviceAddedNotificationCb(IUSBDevice* usb, void* refcon);
    static void deviceRemovedNotificationCb(IUSBDevice* usb, void* refcon);
    void deviceAddedNotification(IUSBDevice* usb);
    void deviceRemovedNotification(IUSBDevice* usb);
    bool checkBooted(XmegaUSBDevice* device);
    void addDevice(IUSBDevice* usb, XmegaUSBDevice* device);
    void addRefused(IUSBDevice* usb, uint16_t vendor, uint16_t product);

    // A device whose first open failed, while its further attempts run.
    struct Retry;
    // Lets a finished retry find this notifier while it exists.
    struct Anchor;
    void startRetry(IUSBDevice* usb, uint16_t vendor, uint16_t product, XmegaDeviceSpec::Factory factory);
    void retryFinished(const std::shared_ptr<Retry>& retry);

    OVDUsb_DeliveryContext deliveryContext = nullptr;
    Delegate* notifierDelegate = nullptr;
    std::vector<XmegaDeviceSpec> specs;
    bool checkBootedFlag = true;
    std::vector<XmegaUSBDevice::UUID> rebootedDevices;
    _OVDUsb_Notifier* notification = nullptr;
    std::map<IUSBDevice*, XmegaUSBDevice*> deviceMap;
    AccessListener accessListener;
    // Each holds a reference on its platform device.
    std::map<IUSBDevice*, RefusedDevice> refusedMap;
    std::shared_ptr<Anchor> anchor;
    std::shared_ptr<DeliveryContext> retryDelivery;
    std::map<IUSBDevice*, std::shared_ptr<Retry>> retrying;
    std::map<Retry*, std::thread> retryThreads;
};

} // namespace OVD::USB
