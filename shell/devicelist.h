#pragma once

#include "deviceinfo.h"
#include "visibledevice.h"

#include <QList>
#include <QObject>

class Family;

// The devices present now, from every family, in a fixed order (USB devices first, each group by
// name), with one current device: null exactly when the list is empty. Owns its entries, never
// a device or a family.
class DeviceList : public QObject
{
    Q_OBJECT

public:
    enum SortOrder { Unsorted = 0, Sorted = 1 };

    explicit DeviceList(QObject* parent);
    ~DeviceList() override;

    int indexOfDevice(VisibleDevice* device) const;
    int numberOfDevice() const;
    int getCurrentDeviceIndex() const;
    VisibleDevice* getCurrentDevice() const;
    // index must lie in [0, numberOfDevice()); anything else is ignored.
    void setCurrentDevice(int index);
    // One step, no wrap-around.
    void selectPreviousDevice();
    void selectNextDevice();
    Family* getFamilyOfDevice(VisibleDevice* device) const;
    void updateDeviceInfo(VisibleDevice* device);
    void setSortOrder(SortOrder order);
    // The device's name as the user sees it: deviceName(), and while another listed device has
    // the same name, the end of its serial number after it, long enough to tell them apart.
    QString displayName(VisibleDevice* device) const;
    // Where a new device goes in sorted mode.
    int assignDeviceIndex(VisibleDevice* device);

signals:
    void deviceListAdded(VisibleDevice* device);
    void deviceListRemoved(VisibleDevice* device);
    void deviceListSelected(VisibleDevice* device);
    void deviceListChanged(VisibleDevice* device);

private slots:
    // Connected by name (SIGNAL/SLOT) to every family's device signals.
    void onDeviceAdded(VisibleDevice* device);
    void onDeviceRemoved(VisibleDevice* device);
    void onDeviceInfoChanged(VisibleDevice* device);

private:
    void select(int index);

    QList<DeviceInfo*> devices;
    VisibleDevice* currentDevice = nullptr;
    SortOrder sortOrder = Sorted;
};
