#pragma once
// pixavonctl's commands over the attached Pixavons: list, info, update, watch and restore-data. Each returns
// the program's exit status; results go to standard output, errors to standard error.

#include "attacheddevices.h"
#include "commandline.h"
#include "devicereport.h"
#include "filestore.h"
#include "interrupts.h"
#include "updatesession.h"

#include <QObject>

#include <memory>

namespace Pixavonctl {

class ProgressView;

class Program : public QObject {
    Q_OBJECT

public:
    explicit Program(const Options& options, QObject* parent = nullptr);
    ~Program() override;

    int run();

private:
    struct Selection {
        int status = 0;
        QString error;
        QList<AttachedDevice> devices;
    };

    int list();
    int info();
    int update();
    int watch();
    int restoreData();

    Selection select(bool all) const;
    int updateOne(const AttachedDevice& device, const DeviceReport& before);
    int writeBackOnly(const AttachedDevice& device, const DeviceReport& report);
    // One update session for the device, to its end; `view` (may be null) shows its progress.
    OVD::Pixavon::FirmwareUpdate::UpdateResult runSession(const AttachedDevice& device,
                                                          OVD::Pixavon::FirmwareUpdate::UpdateSession::Work work,
                                                          ProgressView* view, bool& unplugged);
    int reportRefusal(const DeviceReport& report, const OVD::Pixavon::FirmwareUpdate::UpdateResult& result) const;
    void sayKeptDataWrittenBack(const DeviceReport& report) const;
    // Done to go ahead; otherwise the exit status (nothing is written).
    int confirm(const QList<DeviceReport>& reports) const;
    void onStopSignal(int signalNumber);
    void printListText(const QList<DeviceReport>& reports) const;
    void printInfoText(const DeviceReport& report) const;
    QString watchLine(const QString& event, const DeviceReport& report) const;

    Options options;
    OVD::Pixavon::FirmwareUpdate::FileStore store;
    AttachedDevices attached;
    Interrupts interrupts;
    bool stopRequested = false;
    bool toldNotToUnplug = false;
    ProgressView* activeView = nullptr; // the running update's, for messages that interrupt it
    OVD::Pixavon::FirmwareUpdate::UpdateSession* activeSession = nullptr;
};

// At the very end of the process (registered with atexit before anything else, so it runs after
// every other exit handler): a signal that stopped an update at a safe point ends the program as
// that signal would have.
void endAsSignalled();

// One line on standard error, "pixavonctl: " first.
void printError(const QString& message);
void printOut(const QString& text);

} // namespace Pixavonctl
