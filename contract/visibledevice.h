#pragma once

#include <QMetaType>
#include <QPixmap>
#include <QString>

class DeviceFirmwareUpdater;
class Family;
class QWidget;

// A device as the shell shows it. Not a QObject: the family announces it through its signals.
// The order of the virtual functions is part of the contract: append, never reorder.
class VisibleDevice
{
public:
    explicit VisibleDevice(Family* family);
    VisibleDevice(const VisibleDevice&) = delete;
    VisibleDevice& operator=(const VisibleDevice&) = delete;

    virtual QString familyName() const = 0;
    // The model line of the launcher.
    virtual QString modelName() const = 0;
    virtual QString ipAddress() const = 0;
    // The large picture on the launcher's device button.
    virtual QPixmap modelImage() const = 0;
    virtual QPixmap modelThumb() const = 0;
    // The caption under the picture, and the device list's sort key.
    virtual QString deviceName() const = 0;
    virtual QPixmap launcherConnectionIcon() const = 0;
    virtual QPixmap cardConnectionIcon() const = 0;
    // USB devices are listed before network devices.
    virtual bool isUsbDevice() const;
    // True: the launcher shows the firmware page instead of the normal page.
    virtual bool firmwareUpdateOnly() const = 0;
    virtual QString currentFirmwareString() const = 0;
    virtual bool firmwareUpdateAvailable() const = 0;
    virtual QString availableFirmwareString() const = 0;
    virtual DeviceFirmwareUpdater* getFirmwareUpdater() = 0;
    // An extra widget shown below the device box; the shell re-parents it.
    virtual QWidget* summaryWidget() const;
    // Whether the setup button shows and a click on the picture opens the device.
    virtual bool shouldShowSetup() const;
    virtual bool hasControlApp() const;
    virtual QPixmap controlAppIcon() const;
    virtual QPixmap controlAppIconHover() const;
    virtual Family* getFamily() const;
    virtual ~VisibleDevice();
    // Added after the functions above. False while the device's firmware state is still being
    // found out: the launcher then says so instead of showing the two firmware lines, and offers
    // no update. The family announces the device again (deviceInfoChanged) when it is known.
    virtual bool firmwareStateKnown() const;
    // Added after firmwareStateKnown.
    // Not empty: the firmware page shows this instead of the update state, and offers no
    // update (for example a damaged firmware package). A line feed separates the status line
    // from the line under it.
    virtual QString firmwareProblemString() const;
    // What tells this device from another of its model (a serial number); empty when nothing.
    virtual QString deviceSerialNumber() const;

protected:
    Family* const family;
};

Q_DECLARE_METATYPE(VisibleDevice*)
