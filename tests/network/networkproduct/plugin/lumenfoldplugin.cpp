// A fixture plug-in for a network product: its family is network-discoverable and takes the
// devices whose TXT record says class=Lumenfold, whether browsed or added by address.

#include "family.h"
#include "vidaduredozoplugin.h"
#include "visibledevicebase.h"

#include "bonjourinfo.h"

#include <QDir>
#include <QMainWindow>
#include <QObject>
#include <QPainter>
#include <QVector>

#include <memory>
#include <vector>

namespace {
// Decides which arrivals the family accepts, and doubles as the family's name and the fallback
// model name.
const QString kClass = QStringLiteral("Lumenfold");

QPixmap picture(QColor colour)
{
    QPixmap pixmap(220, 160);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(20, 30, 180, 100), 18, 18);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawEllipse(QPointF(110, 80), 28, 28);
    return pixmap;
}
} // namespace

// Computes its model line and picture from info on every call and caches neither, so the family
// changes what is shown by writing to info and then emitting deviceInfoChanged.
class LumenfoldDevice : public VisibleDeviceBase
{
public:
    LumenfoldDevice(Family* family, const BonjourInfo& info) : VisibleDeviceBase(family), info(info) {}

    QString familyName() const override { return kClass; }
    QString modelName() const override
    {
        const QString model = info.modelName().isEmpty() ? kClass : info.modelName();
        return info.ipAddress.isEmpty() ? model : QStringLiteral("%1 at %2").arg(model, info.ipAddress);
    }
    QString ipAddress() const override { return info.ipAddress; }
    QPixmap modelImage() const override
    {
        return picture(info.ipAddress.isEmpty() ? QColor(0xe0, 0x88, 0x3a) : QColor(0x3a, 0x8c, 0xe0));
    }
    QPixmap modelThumb() const override { return QPixmap(); }
    QString deviceName() const override { return info.deviceName(); }
    // No detail view of its own: the launcher shows the model line (with the address of a
    // device added by address) and no setup button.
    bool shouldShowSetup() const override { return false; }
    DeviceFirmwareUpdater* getFirmwareUpdater() override { return nullptr; }

    BonjourInfo info;
};

// Owns its devices and identifies them by service name alone. The bool each handler returns tells
// whether this family took the event.
class LumenfoldFamily : public Family
{
    Q_OBJECT

public:
    using Family::Family;

    QString getName() const override { return kClass; }
    bool isNetworkDiscoverable() const override { return true; }

    bool handlesBonjourArrival(const BonjourInfo& info) override
    {
        if (info.familyName() != kClass)
            return false;
        // Only a non-empty address is copied, so browsing a device that was added by address
        // doesn't wipe the address it is reached at.
        if (LumenfoldDevice* known = find(info)) {
            // Found again (by address, or browsed after being added): the same device.
            if (!info.ipAddress.isEmpty())
                known->info.ipAddress = info.ipAddress;
            emit deviceInfoChanged(known);
            return true;
        }
        // Stored before the signal goes out, so a slot that calls back into the family already
        // finds the device.
        devices.push_back(std::make_unique<LumenfoldDevice>(this, info));
        emit deviceArrived(devices.back().get());
        return true;
    }

    bool handlesBonjourRemoval(const BonjourInfo& info) override
    {
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            if ((*it)->info.serviceName() == info.serviceName()) {
                // Taken out of the vector before erase, which would otherwise destroy the device.
                // It stays alive while directly connected slots run and dies on return, so no
                // listener may keep the pointer.
                std::unique_ptr<LumenfoldDevice> gone = std::move(*it);
                devices.erase(it);
                emit deviceRemoved(gone.get());
                return true;
            }
        }
        return false;
    }

    bool handlesBonjourUpdate(const BonjourInfo& info) override
    {
        LumenfoldDevice* known = find(info);
        if (!known)
            return false;
        // The whole info is replaced, so the address is saved first and put back; an address
        // carried by the update itself is ignored.
        const QString address = known->info.ipAddress;
        known->info = info;
        known->info.ipAddress = address;
        emit deviceInfoChanged(known);
        return true;
    }

private:
    LumenfoldDevice* find(const BonjourInfo& info) const
    {
        for (const auto& device : devices) {
            if (device->info.serviceName() == info.serviceName())
                return device.get();
        }
        return nullptr;
    }

    // Held by pointer so that a device keeps its address when the vector grows or erases, since
    // listeners hold raw pointers from deviceArrived.
    std::vector<std::unique_ptr<LumenfoldDevice>> devices;
};

class LumenfoldPlugin : public QObject, public VidadUredozoPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.orvandelladesign.VidadUredozo.VidadUredozoPlugin/1.0")
    Q_INTERFACES(VidadUredozoPlugin)

public:
    bool initialise(QDir, QMainWindow* mainWindow) override
    {
        // The list is empty until this runs, and a second call would append a second family.
        list.append(new LumenfoldFamily(mainWindow));
        return true;
    }
    const QVector<Family*>& families() const override { return list; }

private:
    QVector<Family*> list;
};

#include "lumenfoldplugin.moc"
