#pragma once
// A copyable handle on a device that follows it by UUID across re-enumeration. Each handle
// holds one reference on its notifier and one on its current protocol object.
//
// Users lock the handle's own mutex and call updateDevicePtr() before each use of the device, so
// a handle always works on the newest protocol object for its UUID. Lock order: a handle's
// mutex, then the notifier's map mutex, then a record's mutex.

#include "xmegausbdevice.h"

#include <QMutex>
#include <QMutexLocker>

#include <functional>

namespace OVD::USB {

template <typename T>
class QtXmegaUSBNotifier;

template <typename T>
class QtXmegaUSBDevice {
public:
    using UUID = XmegaUSBDevice::UUID;

    // Takes one notifier reference and picks up the record's current device.
    QtXmegaUSBDevice(QtXmegaUSBNotifier<T>* notifier, const UUID& uuid);
    QtXmegaUSBDevice(const QtXmegaUSBDevice& other);
    QtXmegaUSBDevice& operator=(const QtXmegaUSBDevice& other);
    ~QtXmegaUSBDevice();

    // Swaps in the newest protocol object for the UUID; keeps the current one when the device
    // has gone. Call it under mutex().
    void updateDevicePtr();

    // Locks, refreshes and unlocks; the pointer stays valid while this handle holds it.
    T* currentDevice()
    {
        QMutexLocker locker(&handleMutex);
        updateDevicePtr();
        return device;
    }

    QMutex& mutex() const { return handleMutex; }
    T* devicePtr() const { return device; }
    const UUID& uuid() const { return deviceUuid; }
    QtXmegaUSBNotifier<T>* notifier() const { return owner; }

    // Ordered by notifier, then by UUID, for use as a map key.
    bool operator<(const QtXmegaUSBDevice& other) const
    {
        if (owner != other.owner)
            return std::less<const void*>()(owner, other.owner);
        return deviceUuid < other.deviceUuid;
    }

private:
    mutable QMutex handleMutex;
    QtXmegaUSBNotifier<T>* owner;
    UUID deviceUuid;
    T* device = nullptr;
};

} // namespace OVD::USB

#include "qtxmegausbnotifier.h"
