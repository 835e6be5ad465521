#pragma once

#include "visiblepixavon.h"

class FirmwareStateReader;
class VisibleUSBPixavonFirmwareUpdater;

// A Pixavon on USB: owns the device's firmware updater, and answers the launcher's firmware
// questions from what its reader last learnt from the device object, which it asks off the GUI
// thread (firmwareStateKnown() is false until the first answers have come).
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
    bool firmwareStateKnown() const override;
    // A damaged firmware package, or no firmware for the device: said on the firmware page
    // instead of the update state.
    QString firmwareProblemString() const override;
    // The serial number the device reports over USB (from its UUID; no device traffic).
    QString deviceSerialNumber() const override;

    std::shared_ptr<OVD::Pixavon::IPixavon>& device() override;
    bool matches(const std::shared_ptr<OVD::Pixavon::IPixavon>& other) const override;

    // True while the device is being written.
    bool isUpdating() const;
    VisibleUSBPixavonFirmwareUpdater* updater() const { return firmwareUpdater; }
    // Reports through answered() when the device's firmware answers have come.
    FirmwareStateReader* firmwareState() const { return stateReader; }

private:
    std::shared_ptr<OVD::Pixavon::IPixavon> pixavon;
    VisibleUSBPixavonFirmwareUpdater* firmwareUpdater;
    FirmwareStateReader* stateReader;
};
