#include "firmwareupdatecontroller.h"

#include "devicefirmwareupdater.h"
#include "visibledevice.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QTimer>

namespace {

QString dialogText(const char* text)
{
    return QCoreApplication::translate("CommonDialog", text);
}

} // namespace

QString FirmwareUpdateController::failureText(const OVD::Pixavon::FirmwareUpdate::UpdateResult& ended)
{
    if (ended.ok())
        return QString();
    const QString text = dialogText(OVD::Pixavon::FirmwareUpdate::ReasonText(ended.reason).text);
    return text.contains(QLatin1String("%1")) ? text.arg(QString::fromStdString(ended.detail)) : text;
}

QString FirmwareUpdateController::adviceText(const OVD::Pixavon::FirmwareUpdate::UpdateResult& ended)
{
    const char* advice = OVD::Pixavon::FirmwareUpdate::ReasonText(ended.reason).advice;
    return ended.ok() || !*advice ? QString() : dialogText(advice);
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
    // The whole result, where the updater gives one (connected by signature: any updater may).
    connect(firmwareUpdater, SIGNAL(updateEnded(OVD::Pixavon::FirmwareUpdate::UpdateResult)), this,
            SLOT(onUpdateEnded(OVD::Pixavon::FirmwareUpdate::UpdateResult)), Qt::UniqueConnection);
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
    result = OVD::Pixavon::FirmwareUpdate::UpdateResult();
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
        // Under the title: why, and what to do next, where the updater told.
        dialog->setFailureReason(failureText(result), adviceText(result));
    }
    if (dialog)
        dialog->setStatus(updated ? FirmwareUpdateDialog::Succeeded : FirmwareUpdateDialog::Failed);
    // A later run of the same updater belongs to another flow.
    if (firmwareUpdater) {
        if (dialog)
            disconnect(firmwareUpdater, SIGNAL(firmwareUpdateProgress(int)), dialog, SLOT(setProgress(int)));
        disconnect(firmwareUpdater, SIGNAL(firmwareUpdated(int)), this, SLOT(onFirmwareUpdateTermination(int)));
        disconnect(firmwareUpdater, SIGNAL(updateEnded(OVD::Pixavon::FirmwareUpdate::UpdateResult)), this,
                   SLOT(onUpdateEnded(OVD::Pixavon::FirmwareUpdate::UpdateResult)));
    }
}

void FirmwareUpdateController::onUpdateEnded(const OVD::Pixavon::FirmwareUpdate::UpdateResult& ended)
{
    result = ended;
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

void FirmwareUpdateController::showStopping()
{
    if (running && dialog)
        dialog->showStopping();
}

void FirmwareUpdateController::onDeviceRemoved(VisibleDevice* removed)
{
    if (removed && removed == device)
        device = nullptr;
}
