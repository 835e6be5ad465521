#pragma once

#include "visibledevice.h"

// The usual base of concrete devices: defaults for the optional parts of VisibleDevice.
class VisibleDeviceBase : public VisibleDevice
{
public:
    explicit VisibleDeviceBase(Family* family);

    QString ipAddress() const override;
    QPixmap launcherConnectionIcon() const override;
    QPixmap cardConnectionIcon() const override;
    bool firmwareUpdateOnly() const override;
    QString currentFirmwareString() const override;
    bool firmwareUpdateAvailable() const override;
    QString availableFirmwareString() const override;
};
