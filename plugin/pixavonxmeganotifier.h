#pragma once

#include "ipixavonnotifierdelegate.h"
#include "pixavonxmegausbdevice.h"
#include "qtxmegausbnotifier.h"

#include <map>
#include <memory>

namespace OVD::USB {
class PixavonXmegaUSBNotifier;
}

namespace OVD::Pixavon {

// Turns the notifier's device handles into shared device objects for the family: one object
// per handle, announced on arrival and, with the same pointer, on removal.
class PixavonXmegaNotifier : private OVD::USB::QtXmegaUSBNotifier<OVD::USB::PixavonXmegaUSBDevice>::Delegate {
public:
    using Handle = OVD::USB::QtXmegaUSBDevice<OVD::USB::PixavonXmegaUSBDevice>;
    using QtNotifier = OVD::USB::QtXmegaUSBNotifier<OVD::USB::PixavonXmegaUSBDevice>;

    PixavonXmegaNotifier();
    ~PixavonXmegaNotifier() override;
    PixavonXmegaNotifier(const PixavonXmegaNotifier&) = delete;
    PixavonXmegaNotifier& operator=(const PixavonXmegaNotifier&) = delete;

    // Starts watching, once: false when already started or when the USB notifier cannot be
    // made. Devices already attached are announced before it returns.
    virtual bool setNotificationsAndBegin(IPixavonNotifierDelegate* delegate);

    // Device objects currently announced.
    int deviceCount() const { return static_cast<int>(devices.size()); }

private:
    void onDeviceAdded(const Handle& handle) override;
    void onDeviceRebooted(const Handle& handle) override;
    void onDeviceRemoved(const Handle& handle) override;

    IPixavonNotifierDelegate* delegate = nullptr;
    QtNotifier* qtNotifier;
    OVD::USB::PixavonXmegaUSBNotifier* usbNotifier = nullptr;
    std::map<Handle, std::shared_ptr<IPixavon>> devices;
};

} // namespace OVD::Pixavon
