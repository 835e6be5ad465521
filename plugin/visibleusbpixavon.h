#pragma once

#include "visiblepixavon.h"

class VisibleUSBPixavonFirmwareUpdater;

// A Pixavon on USB: answers the firmware questions from its device object, live, and owns the
// device's firmware updater.
class VisibleUSBPixavon : public VisiblePixavon
{
public:
    VisibleUSBPixavon(const std::shared_ptr<OVD::Pixavon::IPixavon>& device, Family* family);
    ~VisibleUSBPixavon() override;

    QPixmap launcherConnectionIcon() const override;
    QPixmap cardConnectionIcon() const override;
    bool firmwareUpdateOnly() const override;
    QString currentFirmwareString() const override;
    bool firmwareUpdateAvailable() const override;
    QString availableFirmwareString() const override;
    DeviceFirmwareUpdater* getFirmwareUpdater() override;
    QWidget* summaryWidget() const override;

    std::shared_ptr<OVD::Pixavon::IPixavon>& device() override;
    bool matches(const std::shared_ptr<OVD::Pixavon::IPixavon>& other) const override;

    // True while the device is being written.
    bool isUpdating() const;
    VisibleUSBPixavonFirmwareUpdater* updater() const { return firmwareUpdater; }

private:
    std::shared_ptr<OVD::Pixavon::IPixavon> pixavon;
    VisibleUSBPixavonFirmwareUpdater* firmwareUpdater;
};
