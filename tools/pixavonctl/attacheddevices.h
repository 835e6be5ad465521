#pragma once
// The Pixavons attached now, followed through the plug-in's USB notifier stack: for each, its
// engine device object with the identifiers a user names it by (serial number, UUID) and its
// place on the bus. Arrivals and removals are announced on the thread that started the watch.

#include "pixavonxmegadevice.h"
#include "pixavonxmegausbdevice.h"
#include "qtxmegausbnotifier.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace Pixavonctl {

struct AttachedDevice {
    QString uniqueId;     // the UUID, 32 lower-case hexadecimal digits
    QString serial;       // the serial number the device reports over USB (the UUID if none)
    QString location;     // bus-port[.port...], as lsusb's tree shows it
    uint32_t locationId = 0;
    std::shared_ptr<OVD::Pixavon::PixavonXmegaDevice> device;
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
    const AttachedDevice* byUniqueId(const QString& uniqueId) const;

    // "bus-port.port": the bus in the top byte, then a port per nibble.
    static QString locationText(uint32_t locationId);

signals:
    void arrived(const QString& uniqueId);
    void removed(const QString& uniqueId);

private:
    void onDeviceAdded(const Handle& handle) override;
    void onDeviceRebooted(const Handle& handle) override;
    void onDeviceRemoved(const Handle& handle) override;

    OVD::USB::QtXmegaUSBNotifier<OVD::USB::PixavonXmegaUSBDevice>* notifier = nullptr;
    QList<AttachedDevice> list;
    OVD::Pixavon::FirmwareUpdate::FileStore* fileStore = nullptr;
};

} // namespace Pixavonctl
