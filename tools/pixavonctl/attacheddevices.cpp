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
    // The device's text goes to terminals and line-oriented output: a control or format
    // character (ESC, a newline, a direction override) is shown, and matched, as '?'.
    const QVector<uint> characters = QString::fromUtf16(text, static_cast<int>(length)).trimmed().toUcs4();
    QString shown;
    for (const uint character : characters) {
        if (QChar::isPrint(character))
            shown += QString::fromUcs4(&character, 1);
        else
            shown += QLatin1Char('?');
    }
    return shown;
}

} // namespace

AttachedDevices::AttachedDevices(QObject* parent) : QObject(parent) {}

AttachedDevices::~AttachedDevices()
{
    list.clear();
    if (notifier) {
        // Device objects elsewhere may keep the notifier alive; it must not call back here.
        notifier->setDelegate(nullptr);
        if (notifier->getUSBNotifier() == usbNotifier)
            usbNotifier->setAccessListener(nullptr);
        notifier->release();
    }
}

QString AttachedDevice::displayName() const
{
    return serial.isEmpty() ? QStringLiteral("Pixavon at %1").arg(location) : serial;
}

void AttachedDevices::start(OVD::Pixavon::FirmwareUpdate::FileStore* store)
{
    if (notifier)
        return;
    fileStore = store;
    notifier = new OVD::USB::QtXmegaUSBNotifier<OVD::USB::PixavonXmegaUSBDevice>();
    notifier->setDelegate(this);
    usbNotifier = new OVD::USB::PixavonXmegaUSBNotifier();
    // A Pixavon the system does not let this user open is there all the same.
    usbNotifier->setAccessListener([this](const OVD::USB::XmegaUSBNotifierBase::RefusedDevice& refused, bool present) {
        const QString key = QStringLiteral("refused-%1").arg(quint64(refused.key), 0, 16);
        if (!present) {
            remove(key);
            return;
        }
        AttachedDevice device;
        device.key = key;
        device.accessible = false;
        device.productId = refused.productId;
        // The key is the platform device, held by the notifier while the device is there.
        if (auto* usb = reinterpret_cast<OVD::USB::IUSBDevice*>(refused.key))
            usb->GetLocationID(&device.locationId);
        device.location = locationText(device.locationId);
        add(device);
    });
    notifier->setUSBNotifier(usbNotifier);
    // Every Pixavon is reported, whatever mode it is in.
    notifier->startUSBNotifier(false);
}

const AttachedDevice* AttachedDevices::byKey(const QString& key) const
{
    for (const AttachedDevice& device : list) {
        if (device.key == key)
            return &device;
    }
    return nullptr;
}

void AttachedDevices::add(const AttachedDevice& device)
{
    // The same device again (a re-enumeration): the newer arrival replaces the older.
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).key == device.key) {
            list.removeAt(i);
            break;
        }
    }
    list.append(device);
    emit arrived(device.key);
}

void AttachedDevices::remove(const QString& key)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).key == key) {
            // Receivers may still look the device up while they hear of it.
            emit removed(key);
            list.removeAt(i);
            return;
        }
    }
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
    attached.key = attached.uniqueId;
    add(attached);
}

void AttachedDevices::onDeviceRebooted(const Handle&) {}

void AttachedDevices::onDeviceRemoved(const Handle& handle)
{
    remove(QString::fromStdString(PixavonXmegaDevice::uniqueIdText(handle.uuid())));
}

} // namespace Pixavonctl
