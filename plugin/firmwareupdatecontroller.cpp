#include "firmwareupdatecontroller.h"

#include "devicefirmwareupdater.h"
#include "visibledevice.h"
#include "visibleusbpixavonfirmwareupdater.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QTimer>

namespace {

QString dialogText(const char* text)
{
    return QCoreApplication::translate("CommonDialog", text);
}

} // namespace

QString FirmwareUpdateController::failureText(OVD::Pixavon::FirmwareUpdate::UpdateFailure failure)
{
    using OVD::Pixavon::FirmwareUpdate::UpdateFailure;
    switch (failure) {
    case UpdateFailure::Unplugged:
        return dialogText("The Pixavon was unplugged during the update.");
    case UpdateFailure::NotResponding:
        return dialogText("The Pixavon stopped responding.");
    case UpdateFailure::PackageDamaged:
        return dialogText("The firmware package is damaged. Please reinstall Pixavon Setup.");
    case UpdateFailure::ImageRefused:
        return dialogText("A firmware image in the package does not fit this Pixavon.");
    case UpdateFailure::Cancelled:
        return dialogText("The update was cancelled.");
    case UpdateFailure::VerifyFailed:
        return dialogText("The firmware read back from the Pixavon did not match.");
    case UpdateFailure::DeviceBusy:
        return dialogText("The Pixavon is busy. Unplug it and plug it in again.");
    case UpdateFailure::CopyNotKept:
        return dialogText("The Pixavon's own data could not be saved on this computer first.");
    case UpdateFailure::KeptCopyUnusable:
        return dialogText("The Pixavon's data saved on this computer is damaged. To set the copy aside, run "
                          "\"pixavonctl restore-data\".");
    case UpdateFailure::KeptDataDiffers:
        return dialogText("The Pixavon's data saved on this computer differs from what it now holds. To write the "
                          "copy back anyway, run \"pixavonctl restore-data\".");
    case UpdateFailure::None:
        break;
    }
    return QString();
}

FirmwareUpdateController::FirmwareUpdateController(QMainWindow* window, VisibleDevice* target)
    : QObject(nullptr)
    , device(target)
    , mainWindow(window)
{
}

FirmwareUpdateController::~FirmwareUpdateController()
{
    if (firmwareUpdater)
        disconnect(firmwareUpdater, nullptr, this, nullptr);
    delete dialog.data();
}

void FirmwareUpdateController::report()
{
    if (reported)
        return;
    reported = true;
    emit firmwareUpdated(updated);
}

void FirmwareUpdateController::updateFirmware(bool startNow)
{
    if (!device) {
        emit firmwareUpdated(updated);
        return;
    }
    firmwareUpdater = device->getFirmwareUpdater();
    if (!firmwareUpdater) {
        emit firmwareUpdated(updated);
        return;
    }
    if (!startNow && firmwareUpdater->isFirmwareUpdated()) {
        emit firmwareUpdated(updated);
        return;
    }

    if (!dialog)
        dialog = new FirmwareUpdateDialog(mainWindow);
    updated = false;
    reported = false;

    connect(dialog, SIGNAL(yesClicked()), this, SLOT(onAcceptClicked()), Qt::UniqueConnection);
    connect(dialog, SIGNAL(noClicked()), this, SLOT(onCloseOrDeclineClicked()), Qt::UniqueConnection);
    connect(dialog, SIGNAL(closeClicked()), this, SLOT(onCloseOrDeclineClicked()), Qt::UniqueConnection);
    connect(firmwareUpdater, SIGNAL(firmwareUpdated(int)), this, SLOT(onFirmwareUpdateTermination(int)),
            Qt::UniqueConnection);
    connect(firmwareUpdater, SIGNAL(firmwareUpdateProgress(int)), dialog, SLOT(setProgress(int)),
            Qt::UniqueConnection);

    if (startNow)
        startUpdater();
    else
        dialog->setStatus(FirmwareUpdateDialog::NeedsUpdate);
    dialog->show();
    dialog->raise();
}

void FirmwareUpdateController::startUpdater()
{
    if (!firmwareUpdater) {
        // The device went away while the prompt was open: there is nothing left to write.
        updated = false;
        dialog->setStatus(FirmwareUpdateDialog::Failed);
        return;
    }
    dialog->setStatus(FirmwareUpdateDialog::Updating);
    running = true;
    firmwareUpdater->updateFirmware();
}

void FirmwareUpdateController::onAcceptClicked()
{
    if (dialog)
        startUpdater();
}

void FirmwareUpdateController::onFirmwareUpdateTermination(int status)
{
    if (status != 0 && status != 1)
        return; // not an outcome: keep listening, or the sheet would wait for ever
    updated = status == 0;
    running = false;
    if (dialog && !updated) {
        // One short line under the title saying why, where the updater can tell.
        QString reason;
        if (auto* pixavon = qobject_cast<VisibleUSBPixavonFirmwareUpdater*>(firmwareUpdater.data())) {
            if (!pixavon->busyHolder().isEmpty())
                reason = dialogText("The Pixavon is being updated by %1.").arg(pixavon->busyHolder());
            else
                reason = failureText(pixavon->lastFailure());
        }
        dialog->setFailureReason(reason);
    }
    if (dialog)
        dialog->setStatus(updated ? FirmwareUpdateDialog::Succeeded : FirmwareUpdateDialog::Failed);
    // A later run of the same updater belongs to another flow.
    if (firmwareUpdater) {
        if (dialog)
            disconnect(firmwareUpdater, SIGNAL(firmwareUpdateProgress(int)), dialog, SLOT(setProgress(int)));
        disconnect(firmwareUpdater, SIGNAL(firmwareUpdated(int)), this, SLOT(onFirmwareUpdateTermination(int)));
    }
}

void FirmwareUpdateController::onCloseOrDeclineClicked()
{
    if (running)
        return; // the sheet offers no way out while the device is being written
    // The sheet goes at once; the outcome is reported from the event loop afterwards, since
    // the launcher then asks the device for its new state.
    if (dialog)
        static_cast<QWidget*>(dialog)->close(); // the kit's sheet names its close button "close"
    QTimer::singleShot(0, this, &FirmwareUpdateController::report);
}

void FirmwareUpdateController::showCloseRefused()
{
    if (running && dialog)
        dialog->showCloseRefused();
}

void FirmwareUpdateController::onDeviceRemoved(VisibleDevice* removed)
{
    if (removed && removed == device)
        device = nullptr;
}
