#include "pixavonxmeganotifier.h"

#include "pixavonxmegadevice.h"
#include "pixavonxmegausbnotifier.h"

#include <new>

namespace OVD::Pixavon {

PixavonXmegaNotifier::PixavonXmegaNotifier()
    : qtNotifier(new (std::nothrow) QtNotifier())
{
}

PixavonXmegaNotifier::~PixavonXmegaNotifier()
{
    if (qtNotifier) {
        // Device objects keep the Qt notifier alive after the bridge has gone; it must not call
        // back into a bridge that no longer exists.
        qtNotifier->setDelegate(nullptr);
        if (usbNotifier && qtNotifier->getUSBNotifier() == usbNotifier)
            usbNotifier->setAccessListener(nullptr);
        qtNotifier->release();
        qtNotifier = nullptr;
    }
    devices.clear();
}

bool PixavonXmegaNotifier::setNotificationsAndBegin(IPixavonNotifierDelegate* newDelegate)
{
    if (usbNotifier || !qtNotifier)
        return false;
    delegate = newDelegate;
    usbNotifier = new (std::nothrow) OVD::USB::PixavonXmegaUSBNotifier();
    if (!usbNotifier)
        return false;
    if (!qtNotifier->getUSBNotifier()) {
        usbNotifier->setAccessListener([this](const OVD::USB::XmegaUSBNotifierBase::RefusedDevice& refused, bool present) {
            if (delegate)
                delegate->pixavonNotAccessible(refused.key, refused.productId, present);
        });
        qtNotifier->setDelegate(this);
        qtNotifier->setUSBNotifier(usbNotifier);
        // Every matching device is reported, whatever mode it is in.
        qtNotifier->startUSBNotifier(false);
    }
    return true;
}

void PixavonXmegaNotifier::onDeviceAdded(const Handle& handle)
{
    PixavonXmegaDevice* object = new (std::nothrow) PixavonXmegaDevice(handle);
    if (!object)
        return;
    std::shared_ptr<IPixavon> device;
    try {
        device = std::shared_ptr<IPixavon>(object, [](IPixavon* p) { delete static_cast<PixavonXmegaDevice*>(p); });
    } catch (const std::bad_alloc&) {
        return; // the shared pointer has deleted the object
    }
    devices.insert_or_assign(handle, device);
    if (delegate)
        delegate->pixavonAdded(device);
}

void PixavonXmegaNotifier::onDeviceRebooted(const Handle&)
{
}

void PixavonXmegaNotifier::onDeviceRemoved(const Handle& handle)
{
    auto it = devices.find(handle);
    if (it == devices.end())
        return;
    const std::shared_ptr<IPixavon> device = it->second;
    if (delegate && device)
        delegate->pixavonRemoved(device);
    // The delegate may have caused the entry to go already; look it up again.
    it = devices.find(handle);
    if (it != devices.end())
        devices.erase(it);
}

} // namespace OVD::Pixavon
