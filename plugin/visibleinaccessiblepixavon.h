#pragma once

#include "installorigin.h"
#include "visiblepixavon.h"

#include <QPointer>

#include <cstdint>

class QLabel;

// A Pixavon that is attached but that the system does not let this user open (on Linux: no
// udev rule gives the user its device node). The launcher shows it as present, says that it
// cannot be used and what to do; it has no device object, no firmware state and no setup.
class VisibleInaccessiblePixavon : public VisiblePixavon
{
public:
    VisibleInaccessiblePixavon(uintptr_t key, uint16_t productId, Family* family);
    ~VisibleInaccessiblePixavon() override;

    // The heading names the model; the model line says why it cannot be used.
    QString deviceName() const override;
    QString modelName() const override;
    QPixmap launcherConnectionIcon() const override;
    QPixmap cardConnectionIcon() const override;
    bool firmwareUpdateOnly() const override;
    QString currentFirmwareString() const override;
    bool firmwareUpdateAvailable() const override;
    QString availableFirmwareString() const override;
    QWidget* summaryWidget() const override;
    bool shouldShowSetup() const override;

    std::shared_ptr<OVD::Pixavon::IPixavon>& device() override;

    uintptr_t key() const { return platformKey; }
    uint16_t productId() const { return product; }

    // What to do, as the window and standard error say it: for the running program's kind of
    // install (the install record's origin), or for the one given.
    static QString whatToDo();
    static QString whatToDo(OVD::Pixavon::FirmwareUpdate::InstallOrigin::Kind origin);

private:
    const uintptr_t platformKey;
    const uint16_t product;
    std::shared_ptr<OVD::Pixavon::IPixavon> none;
    // Made when the launcher first asks; the launcher parents it, this object deletes it.
    mutable QPointer<QLabel> advice;
};
