#include "attacheddevices.h"

#include "iusbdevice.h"
#include "pixavonxmegausbnotifier.h"

namespace Pixavonctl {

using OVD::Pixavon::PixavonXmegaDevice;

namespace {

QString serialOf(OVD::USB::PixavonXmegaUSBDevice* device)
{
    OVD::USB::IUSBDevice* usb = device ? device->platformDevice() : nullptr;
    if (!usb)
        return QString();
    uint16_t text[128] = {};
    uint32_t length = 128;
    if (usb->GetDeviceSerialNumber(text, &length) != OVD::USB::OVDUsb_Success)
        return QString();
    return QString::fromUtf16(text, static_cast<int>(length)).trimmed();
}

} // namespace

AttachedDevices::AttachedDevices(QObject* parent) : QObject(parent) {}

AttachedDevices::~AttachedDevices()
{
    list.clear();
    if (notifier) {
        notifier->setDelegate(nullptr);
        notifier->release();
    }
}

void AttachedDevices::start(OVD::Pixavon::FirmwareUpdate::FileStore* store)
{
    if (notifier)
        return;
    fileStore = store;
    notifier = new OVD::USB::QtXmegaUSBNotifier<OVD::USB::PixavonXmegaUSBDevice>();
    notifier->setDelegate(this);
    notifier->setUSBNotifier(new OVD::USB::PixavonXmegaUSBNotifier());
    // Every Pixavon is reported, whatever mode it is in.
    notifier->startUSBNotifier(false);
}

const AttachedDevice* AttachedDevices::byUniqueId(const QString& uniqueId) const
{
    for (const AttachedDevice& device : list) {
        if (device.uniqueId == uniqueId)
            return &device;
    }
    return nullptr;
}

QString AttachedDevices::locationText(uint32_t locationId)
{
    QString text = QString::number(locationId >> 24);
    QStringList ports;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const uint32_t port = (locationId >> shift) & 0x0F;
        if (port == 0)
            break;
        ports << QString::number(port);
    }
    if (!ports.isEmpty())
        text += QLatin1Char('-') + ports.join(QLatin1Char('.'));
    return text;
}

void AttachedDevices::onDeviceAdded(const Handle& handle)
{
    AttachedDevice attached;
    attached.device = std::make_shared<PixavonXmegaDevice>(handle);
    attached.device->setFileStore(fileStore);
    attached.uniqueId = QString::fromStdString(attached.device->uniqueId());
    Handle mine(handle);
    OVD::USB::PixavonXmegaUSBDevice* device = mine.currentDevice();
    attached.serial = serialOf(device);
    if (attached.serial.isEmpty())
        attached.serial = attached.uniqueId;
    if (device && device->platformDevice())
        device->platformDevice()->GetLocationID(&attached.locationId);
    attached.location = locationText(attached.locationId);
    // The same UUID again (a re-enumeration): the newer arrival replaces the older.
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).uniqueId == attached.uniqueId) {
            list.removeAt(i);
            break;
        }
    }
    list.append(attached);
    emit arrived(attached.uniqueId);
}

void AttachedDevices::onDeviceRebooted(const Handle&) {}

void AttachedDevices::onDeviceRemoved(const Handle& handle)
{
    const QString uniqueId = QString::fromStdString(PixavonXmegaDevice::uniqueIdText(handle.uuid()));
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).uniqueId == uniqueId) {
            // Receivers may still look the device up while they hear of it.
            emit removed(uniqueId);
            list.removeAt(i);
            return;
        }
    }
}

} // namespace Pixavonctl
