#pragma once
// The Pixavons attached now, followed through the plug-in's USB notifier stack: for each, its
// engine device object with the identifiers a user names it by (serial number, UUID) and its
// place on the bus. Arrivals and removals are announced on the thread that started the watch.

#include "pixavonxmegadevice.h"
#include "pixavonxmegausbdevice.h"
#include "qtxmegausbnotifier.h"

namespace OVD::USB {
class PixavonXmegaUSBNotifier;
}

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace Pixavonctl {

struct AttachedDevice {
    QString key;          // what arrivals and removals name it by: the UUID, or for a device that
                          // cannot be opened "refused-" and a number of the USB layer's
    QString uniqueId;     // the UUID, 32 lower-case hexadecimal digits; empty when not accessible
    QString serial;       // the serial number the device reports over USB (the UUID if none);
                          // empty when not accessible
    QString location;     // bus-port[.port...], as lsusb's tree shows it
    uint32_t locationId = 0;
    bool accessible = true;
    uint16_t productId = 0; // of a device that is not accessible
    std::shared_ptr<OVD::Pixavon::PixavonXmegaDevice> device; // null when not accessible

    // How a user can tell it: the serial number, or "Pixavon at 20-1".
    QString displayName() const;
};

class AttachedDevices : public QObject, private OVD::USB::QtXmegaUSBNotifier<OVD::USB::PixavonXmegaUSBDevice>::Delegate {
    Q_OBJECT

public:
    using Handle = OVD::USB::QtXmegaUSBDevice<OVD::USB::PixavonXmegaUSBDevice>;

    explicit AttachedDevices(QObject* parent = nullptr);
    ~AttachedDevices() override;

    // Starts watching; devices attached now are announced before it returns. Every device
    // object is given `store` (the packages it is compared with and updated from).
    void start(OVD::Pixavon::FirmwareUpdate::FileStore* store);

    const QList<AttachedDevice>& devices() const { return list; }
    const AttachedDevice* byKey(const QString& key) const;

    // "bus-port.port": the bus in the top byte, then a port per nibble.
    static QString locationText(uint32_t locationId);

signals:
    // `key` as in AttachedDevice; a device that goes is still in devices() while this is sent.
    void arrived(const QString& key);
    void removed(const QString& key);

private:
    void onDeviceAdded(const Handle& handle) override;
    void onDeviceRebooted(const Handle& handle) override;
    void onDeviceRemoved(const Handle& handle) override;
    void add(const AttachedDevice& device);
    void remove(const QString& key);

    OVD::USB::QtXmegaUSBNotifier<OVD::USB::PixavonXmegaUSBDevice>* notifier = nullptr;
    OVD::USB::PixavonXmegaUSBNotifier* usbNotifier = nullptr;
    QList<AttachedDevice> list;
    OVD::Pixavon::FirmwareUpdate::FileStore* fileStore = nullptr;
};

} // namespace Pixavonctl
