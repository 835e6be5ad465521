#include "firmwareupdatecontroller.h"

#include "devicefirmwareupdater.h"
#include "visibledevice.h"

#include <QMainWindow>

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
    report();
    if (dialog)
        static_cast<QWidget*>(dialog)->close(); // the kit's sheet names its close button "close"
}

void FirmwareUpdateController::onDeviceRemoved(VisibleDevice* removed)
{
    if (removed && removed == device)
        device = nullptr;
}
