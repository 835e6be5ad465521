/*
 * Turns the USB notifier's arrivals and removals of protocol objects into handles keyed by device
 * UUID. An arrival creates a record or swaps the new object into the existing one, and the
 * delegate is then called with a fresh handle. Handles look their record up again through
 * updateDevicePtr(), which is how they move on to the new object after a re-enumeration. The map
 * mutex guards the map, each record's mutex guards that record's device and rebooting flag, and
 * the delegate is called with neither held.
 */
#pragma once
// The top notifier layer: one record per device UUID, guarded by Qt mutexes so that worker
// threads may use handles, reporting handles to its own delegate. Reference counted: the
// creator holds 1, every handle one more; it deletes itself at zero, and with it the USB
// notifier it owns.

#include "qtxmegausbdevice.h"
#include "qtxmegausbnotifierproxy.h"
#include "xmegausbnotifiertemplate.h"

#include <QAtomicInt>
#include <QMap>
#include <QSharedPointer>
#include <QTimer>
#include <QWaitCondition>

#include <new>

namespace OVD::USB {

template <typename T>
class QtXmegaUSBNotifier : private XmegaUSBNotifierTemplate<T>::Delegate {
public:
    using UUID = XmegaUSBDevice::UUID;
    using Handle = QtXmegaUSBDevice<T>;

    // The handle passed in is a local of the caller and ends after the callback; a receiver that
    // wants the device later keeps a copy.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void onDeviceAdded(const Handle& handle) = 0;
        virtual void onDeviceRebooted(const Handle& handle) = 0;
        virtual void onDeviceRemoved(const Handle& handle) = 0;
    };

    // One per known UUID. The rebooting flag and timer are kept for a reboot-and-wait flow;
    // nothing sets them here.
    class DeviceInfo : public QtXmegaUSBNotifierProxy {
    public:
        // The record owns one reference on its current device, given back when the record goes or
        // when a newer object replaces it.
        DeviceInfo(const UUID& id, QtXmegaUSBNotifier* notifier, T* current)
            : uuid(id), owner(notifier), device(current)
        {
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, this, &QtXmegaUSBNotifierProxy::onRebootTimeout);
            if (device)
                device->addRef();
        }
        ~DeviceInfo() override
        {
            if (device)
                device->release();
        }

        // Guards `device` and `rebooting`. Anyone who wants to use `device` beyond the lock takes
        // a reference while holding it.
        QMutex mutex;
        QWaitCondition condition;
        QTimer timer;
        bool rebooting = false;
        const UUID uuid;
        QtXmegaUSBNotifier* const owner;
        T* device;
    };
    using DeviceInfoPtr = QSharedPointer<DeviceInfo>;

    QtXmegaUSBNotifier() = default;
    QtXmegaUSBNotifier(const QtXmegaUSBNotifier&) = delete;
    QtXmegaUSBNotifier& operator=(const QtXmegaUSBNotifier&) = delete;

    // Set directly after construction. The USB notifier becomes owned.
    void setUSBNotifier(XmegaUSBNotifierTemplate<T>* notifier) { usbNotifier = notifier; }
    XmegaUSBNotifierTemplate<T>* getUSBNotifier() const { return usbNotifier; }
    void setDelegate(Delegate* delegate) { qtDelegate = delegate; }
    Delegate* getDelegate() const { return qtDelegate; }
    // This notifier as the USB notifier's delegate.
    XmegaUSBNotifierBase::Delegate* usbDelegate() { return this; }
    // Starts the owned USB notifier with this notifier as its delegate.
    void startUSBNotifier(bool checkBooted)
    {
        if (usbNotifier)
            usbNotifier->startWithDelegate(usbDelegate(), checkBooted);
    }

    int addRef() { return refCount.fetchAndAddOrdered(1) + 1; }
    // The object may be gone when this returns, so a caller must not touch the notifier after
    // giving up its reference.
    int release()
    {
        const int count = refCount.fetchAndAddOrdered(-1) - 1;
        if (count == 0)
            delete this;
        return count;
    }
    int referenceCount() const { return refCount.loadAcquire(); }

    // Returns a null pointer for an unknown UUID. The shared pointer keeps the record alive even
    // if it is removed from the map meanwhile.
    DeviceInfoPtr deviceInfoByUUID(const UUID& uuid)
    {
        QMutexLocker locker(&mapMutex);
        return records.value(uuid);
    }

    // Searches by the record's current object. One that has since been replaced under the same
    // UUID is not found, so its late removal does not take away the record of its successor.
    DeviceInfoPtr deviceInfoByDevice(T* device)
    {
        QMutexLocker locker(&mapMutex);
        for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
            QMutexLocker recordLocker(&it.value()->mutex);
            if (it.value()->device == device)
                return it.value();
        }
        return DeviceInfoPtr();
    }

    int recordCount()
    {
        QMutexLocker locker(&mapMutex);
        return records.size();
    }

protected:
    ~QtXmegaUSBNotifier() override
    {
        // The USB notifier reports to this object, so it goes first, while the records still
        // exist.
        delete usbNotifier;
        usbNotifier = nullptr;
        QMutexLocker locker(&mapMutex);
        records.clear();
    }

private:
    void onDeviceAdded(T* device) override
    {
        UUID uuid;
        // Without a UUID there is no key for a record, so the device is not reported.
        if (!device->getDeviceUUID(uuid))
            return;
        DeviceInfoPtr info = deviceInfoByUUID(uuid);
        if (info) {
            QMutexLocker recordLocker(&info->mutex);
            // The new reference comes before the old one is released: if the same object is
            // reported twice, its count cannot touch zero in between.
            device->addRef();
            if (info->device)
                info->device->release();
            info->device = device;
        } else {
            DeviceInfo* created = new (std::nothrow) DeviceInfo(uuid, this, device);
            if (!created)
                return;
            info = DeviceInfoPtr(created);
            QMutexLocker locker(&mapMutex);
            records.insert(uuid, info);
        }
        // The flag is read and cleared in one locked step; the copy decides below which callback
        // is due.
        bool wasRebooting = false;
        {
            QMutexLocker recordLocker(&info->mutex);
            wasRebooting = info->rebooting;
            info->rebooting = false;
            if (wasRebooting) {
                info->timer.stop();
                info->condition.wakeAll();
            }
        }
        if (qtDelegate) {
            // Made after the locks are released: the handle's constructor takes the map mutex and
            // the record's mutex, and a QMutex locked twice by one thread deadlocks.
            Handle handle(this, uuid);
            if (wasRebooting)
                qtDelegate->onDeviceRebooted(handle);
            else
                qtDelegate->onDeviceAdded(handle);
        }
    }

    void onDeviceRemoved(T* device) override
    {
        DeviceInfoPtr info = deviceInfoByDevice(device);
        if (!info || !qtDelegate)
            return;
        {
            QMutexLocker recordLocker(&info->mutex);
            // During a reboot the removal is expected: the record stays and nothing is reported,
            // so that the next arrival finds it and becomes onDeviceRebooted.
            if (info->rebooting)
                return;
        }
        // The record is still in the map here, so the handle given to the delegate can pick up the
        // departing device.
        Handle handle(this, info->uuid);
        qtDelegate->onDeviceRemoved(handle);
        // Declared after `handle`, so it unlocks before the handle gives back its notifier
        // reference, which could be the last. `info` still holds the record, so the record is not
        // destroyed under the map mutex.
        QMutexLocker locker(&mapMutex);
        records.remove(info->uuid);
    }

    // Guards `records` only. It is taken before a record's mutex, never while one is held.
    QMutex mapMutex;
    XmegaUSBNotifierTemplate<T>* usbNotifier = nullptr;
    Delegate* qtDelegate = nullptr;
    QMap<UUID, DeviceInfoPtr> records;
    QAtomicInt refCount{1};
};

// ---- handle ---------------------------------------------------------------------------------

template <typename T>
QtXmegaUSBDevice<T>::QtXmegaUSBDevice(QtXmegaUSBNotifier<T>* notifier, const UUID& uuid)
    : owner(notifier), deviceUuid(uuid)
{
    if (owner)
        owner->addRef();
    // If the UUID has no record, the handle is still valid but its device pointer stays null.
    QMutexLocker locker(&handleMutex);
    updateDevicePtr();
}

template <typename T>
QtXmegaUSBDevice<T>::QtXmegaUSBDevice(const QtXmegaUSBDevice& other)
{
    // Keeps the three fields consistent and the device referenced while it is copied. The new
    // handle needs no lock, as no other thread knows it yet.
    QMutexLocker locker(&other.handleMutex);
    owner = other.owner;
    deviceUuid = other.deviceUuid;
    device = other.device;
    if (owner)
        owner->addRef();
    if (device)
        device->addRef();
}

// Copies under the other handle's mutex, then swaps under its own. The two are never held
// together, so assigning a to b and b to a on two threads cannot deadlock.
template <typename T>
QtXmegaUSBDevice<T>& QtXmegaUSBDevice<T>::operator=(const QtXmegaUSBDevice& other)
{
    if (this == &other)
        return *this;
    QtXmegaUSBNotifier<T>* newOwner = nullptr;
    UUID newUuid;
    T* newDevice = nullptr;
    {
        QMutexLocker locker(&other.handleMutex);
        newOwner = other.owner;
        newUuid = other.deviceUuid;
        newDevice = other.device;
        if (newOwner)
            newOwner->addRef();
        if (newDevice)
            newDevice->addRef();
    }
    QtXmegaUSBNotifier<T>* oldOwner = nullptr;
    T* oldDevice = nullptr;
    {
        QMutexLocker locker(&handleMutex);
        oldOwner = owner;
        oldDevice = device;
        owner = newOwner;
        deviceUuid = newUuid;
        device = newDevice;
    }
    // The old references go last, outside both mutexes and after the new ones were taken, so
    // assigning between handles on the same device never drops its count to zero.
    if (oldDevice)
        oldDevice->release();
    if (oldOwner)
        oldOwner->release();
    return *this;
}

template <typename T>
QtXmegaUSBDevice<T>::~QtXmegaUSBDevice()
{
    QMutexLocker locker(&handleMutex);
    if (device) {
        device->release();
        device = nullptr;
    }
    if (owner) {
        owner->release();
        owner = nullptr;
    }
}

template <typename T>
void QtXmegaUSBDevice<T>::updateDevicePtr()
{
    if (!owner)
        return;
    typename QtXmegaUSBNotifier<T>::DeviceInfoPtr info = owner->deviceInfoByUUID(deviceUuid);
    if (!info)
        return;
    T* newest = nullptr;
    {
        // The reference is taken under the record's mutex; otherwise an arrival could replace and
        // release the object between reading the pointer and counting it.
        QMutexLocker recordLocker(&info->mutex);
        newest = info->device;
        if (newest)
            newest->addRef();
    }
    // If the object has not changed, this only undoes the reference just taken.
    if (device)
        device->release();
    device = newest;
}

} // namespace OVD::USB
