#pragma once

#include "firmwareupdatedialog.h"
#include "updateresult.h"

#include <QObject>
#include <QPointer>

class DeviceFirmwareUpdater;
class QMainWindow;
class VisibleDevice;

// Drives one update request: opens the sheet, connects the device's updater to it, and reports
// the outcome once the user closes the sheet (or declines the prompt).
class FirmwareUpdateController : public QObject
{
    Q_OBJECT

public:
    FirmwareUpdateController(QMainWindow* mainWindow, VisibleDevice* device);
    ~FirmwareUpdateController() override;

    // startNow: go straight to the running sheet; otherwise ask first (and not at all when the
    // firmware is already current).
    void updateFirmware(bool startNow);

    // True while the device is being written (from the start of a run to its outcome).
    bool isRunning() const { return running; }
    // The window refused to close because of this running flow: say so on the sheet.
    void showCloseRefused();
    // A signal asked the program to end: the write stops at its next safe point.
    void showStopping();
    // The failure sheet's lines for a result: what happened, and what to do next.
    static QString failureText(const OVD::Pixavon::FirmwareUpdate::UpdateResult& result);
    static QString adviceText(const OVD::Pixavon::FirmwareUpdate::UpdateResult& result);
    VisibleDevice* targetDevice() const { return device; }
    DeviceFirmwareUpdater* updater() const { return firmwareUpdater; }
    FirmwareUpdateDialog* updateDialog() const { return dialog; }

signals:
    void firmwareUpdated(bool updated);

public slots:
    void onAcceptClicked();
    void onCloseOrDeclineClicked();
    void onFirmwareUpdateTermination(int status);
    void onUpdateEnded(const OVD::Pixavon::FirmwareUpdate::UpdateResult& result);
    void onDeviceRemoved(VisibleDevice* device);

private:
    void startUpdater();
    void report();

    VisibleDevice* device;
    QPointer<DeviceFirmwareUpdater> firmwareUpdater;
    QPointer<FirmwareUpdateDialog> dialog;
    QMainWindow* mainWindow;
    bool updated = true;
    bool running = false;
    OVD::Pixavon::FirmwareUpdate::UpdateResult result;
    bool reported = false;
};
