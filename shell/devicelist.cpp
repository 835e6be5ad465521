/*
 * Keeps the devices in display order, each with its family, and tracks the current one. Arrivals
 * and removals come in through onDeviceAdded() and onDeviceRemoved(), and every change goes out as
 * a signal. The current device is held as a pointer, not an index, so entries moving around it do
 * not change the selection. The list owns its DeviceInfo entries but does not delete the devices
 * they point to.
 */
#include "devicelist.h"

#include "visibledevice.h"

#include <QStringList>

#include <algorithm>

DeviceList::DeviceList(QObject* parent) : QObject(parent) {}

DeviceList::~DeviceList()
{
    qDeleteAll(devices);
}

int DeviceList::indexOfDevice(VisibleDevice* device) const
{
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.at(i)->device == device)
            return i;
    }
    return -1;
}

int DeviceList::numberOfDevice() const
{
    return devices.size();
}

int DeviceList::getCurrentDeviceIndex() const
{
    return currentDevice ? indexOfDevice(currentDevice) : -1;
}

VisibleDevice* DeviceList::getCurrentDevice() const
{
    return currentDevice;
}

void DeviceList::setCurrentDevice(int index)
{
    if (index < 0 || index >= devices.size())
        return;
    select(index);
}

void DeviceList::selectPreviousDevice()
{
    const int index = getCurrentDeviceIndex();
    if (index <= 0)
        return;
    select(index - 1);
}

void DeviceList::selectNextDevice()
{
    // With nothing selected the index is -1, so this picks entry 0, whereas selectPreviousDevice()
    // does nothing.
    const int index = getCurrentDeviceIndex() + 1;
    if (index >= devices.size())
        return;
    select(index);
}

Family* DeviceList::getFamilyOfDevice(VisibleDevice* device) const
{
    const int index = indexOfDevice(device);
    return index < 0 ? nullptr : devices.at(index)->family;
}

void DeviceList::updateDeviceInfo(VisibleDevice* device)
{
    emit deviceListChanged(device);
}

void DeviceList::setSortOrder(SortOrder order)
{
    // Applies to later arrivals only; entries already in the list are not rearranged.
    sortOrder = order;
}

// Finds the place for a newcomer, relying on USB devices standing before all others. With two USB
// devices and three others, a USB newcomer is compared with entries 0 and 1, another one with
// entries 2 to 4. Among equal names it goes last.
int DeviceList::assignDeviceIndex(VisibleDevice* device)
{
    int usbCount = 0;
    for (const DeviceInfo* entry : qAsConst(devices)) {
        if (entry->device->isUsbDevice())
            ++usbCount;
    }
    const bool usb = device->isUsbDevice();
    const int first = usb ? 0 : usbCount;
    const int last = usb ? usbCount : devices.size();
    for (int i = first; i < last; ++i) {
        // Names are asked afresh: a renamed device is not moved, the newcomer goes by what it sees.
        if (device->deviceName() < devices.at(i)->device->deviceName())
            return i;
    }
    return last;
}

void DeviceList::onDeviceAdded(VisibleDevice* device)
{
    if (!device)
        return;
    Family* family = device->getFamily();
    if (!family)
        return;
    // A repeated arrival must not leave a second entry behind after the removal: redraw instead.
    if (indexOfDevice(device) >= 0) {
        emit deviceListChanged(device);
        return;
    }
    auto* entry = new DeviceInfo{device, family};
    if (sortOrder == Sorted)
        devices.insert(assignDeviceIndex(device), entry);
    else
        devices.append(entry);
    // The first arrival becomes current, and deviceListSelected() goes out before
    // deviceListAdded(), when the entry is already in the list.
    if (!currentDevice)
        select(0);
    emit deviceListAdded(device);
}

void DeviceList::onDeviceRemoved(VisibleDevice* device)
{
    const int index = indexOfDevice(device);
    if (index >= 0)
        delete devices.takeAt(index);
    // Removing a device that is not current leaves the selection alone; the removal is reported
    // even if the device had no entry.
    if (device != currentDevice || !currentDevice) {
        emit deviceListRemoved(device);
        return;
    }
    // The first remaining device takes over, or null when the list is empty. The new selection is
    // announced before the removal, so listeners can let go of the old device first.
    currentDevice = devices.isEmpty() ? nullptr : devices.first()->device;
    emit deviceListSelected(currentDevice);
    emit deviceListRemoved(device);
}

void DeviceList::onDeviceInfoChanged(VisibleDevice* device)
{
    emit deviceListChanged(device);
}

void DeviceList::select(int index)
{
    // The index must be valid; the callers check it or have just added an entry. The signal is
    // sent even if the device was already current.
    currentDevice = devices.at(index)->device;
    emit deviceListSelected(currentDevice);
}

QString DeviceList::displayName(VisibleDevice* device) const
{
    if (!device)
        return QString();
    const QString name = device->deviceName();
    const QString serial = device->deviceSerialNumber();
    QStringList others; // the serial numbers of the other devices of that name
    for (const DeviceInfo* info : devices) {
        if (info->device != device && info->device->deviceName() == name)
            others << info->device->deviceSerialNumber();
    }
    if (others.isEmpty() || serial.isEmpty())
        return name;
    // The last four characters, or as many more as it takes to differ from every other one.
    for (int length = qMin(4, serial.size()); length <= serial.size(); ++length) {
        // Serials "A10234" and "B10234" share their last four and five characters, so the whole
        // six are shown.
        const QString tail = serial.right(length);
        const bool distinct = std::none_of(others.cbegin(), others.cend(),
                                           [&](const QString& other) { return other.right(length) == tail; });
        // At full length the serial is shown even if another device reports the same one.
        if (distinct || length == serial.size())
            return tr("%1 (%2)").arg(name, tail);
    }
    return name;
}
