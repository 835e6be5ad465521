#pragma once

#include "family.h"
#include "filestore.h"
#include "ipixavonnotifierdelegate.h"

#include <QList>
#include <QPointer>
#include <QVariant>

class FirmwareUpdateController;
class VisibleInaccessiblePixavon;
class VisiblePixavon;

namespace OVD::Pixavon {
class PixavonXmegaNotifier;
}

// The Pixavon family: watches for Pixavons on USB through the notifier bridge, announces each
// as a visible device, runs their firmware updates and writes the family's build details.
class PixavonFamily : public Family, public OVD::Pixavon::IPixavonNotifierDelegate
{
    Q_OBJECT

public:
    explicit PixavonFamily(QMainWindow* mainWindow);
    ~PixavonFamily() override;

    void destroy() override;
    QString getName() const override;
    bool isNetworkDiscoverable() const override;
    void init(unsigned long long windowId) override;
    // False while a device is being written: closing would cut the write short.
    bool okToClose() const override;
    bool handlesBonjourArrival(const BonjourInfo& info) override;
    bool handlesBonjourRemoval(const BonjourInfo& info) override;
    void showDevice(VisibleDevice* device) override;
    QString getBuildInfo() const override;
    // Every running update session stops at its next safe point; its sheet says so.
    void stopWrites() override;

    void pixavonAdded(const std::shared_ptr<OVD::Pixavon::IPixavon>& device) override;
    void pixavonRemoved(const std::shared_ptr<OVD::Pixavon::IPixavon>& device) override;
    // Shown as present but not accessible, with what to do; said once on standard error.
    void pixavonNotAccessible(uintptr_t key, uint16_t productId, bool present) override;

    const QList<VisiblePixavon*>& visibleDevices() const { return devices; }
    const QList<VisibleInaccessiblePixavon*>& inaccessibleDevices() const { return inaccessible; }
    const OVD::Pixavon::FirmwareUpdate::FileStore& firmwareStore() const { return fileStore; }
    // True while any update flow of this family is writing a device.
    bool isUpdating() const;

    // The plug-in's own build block, laid out like the shell's.
    static QString buildBlock();

    // The product setting "verify_after_write" of a settings file (section
    // orvandelladesign.devicesetup): whether written images are read back. On unless the file
    // says 0 (or false); a missing file, key or odd value leaves it on.
    static bool readVerifySetting(const QString& settingsPath);
    // The same for the setting's value: off for 0, false or no.
    static bool verifySettingOn(const QVariant& value);
    bool verifiesWrites() const { return verifyWrites; }

public slots:
    void updateDevice(VisibleDevice* device) override;
    void onDeviceFirmwareUpdated(bool success);

private:
    OVD::Pixavon::FirmwareUpdate::FileStore fileStore;
    OVD::Pixavon::PixavonXmegaNotifier* bridge = nullptr;
    QList<VisiblePixavon*> devices;
    QList<VisibleInaccessiblePixavon*> inaccessible;
    VisibleDevice* updatingDevice = nullptr;
    bool verifyWrites = true;
    // Update sessions of this family's devices that are writing now (removed devices too).
    int writes = 0;
    // Open update flows; each is released once it has reported.
    QList<QPointer<FirmwareUpdateController>> controllers;
};
