#pragma once
// pixavonctl's commands over the attached Pixavons: list, info, update, watch and restore-data. Each returns
// the program's exit status; results go to standard output, errors to standard error.

#include "attacheddevices.h"
#include "commandline.h"
#include "devicelock.h"
#include "devicereport.h"
#include "filestore.h"
#include "interrupts.h"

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
    int takeLock(OVD::Pixavon::FirmwareUpdate::DeviceLock& lock, const AttachedDevice& device, const DeviceReport& report) const;
    int writeBackKeptData(const AttachedDevice& device, const DeviceReport& report) const;
    bool confirm(const QList<DeviceReport>& reports) const;
    void printListText(const QList<DeviceReport>& reports) const;
    void printInfoText(const DeviceReport& report) const;
    QString watchLine(const QString& event, const DeviceReport& report) const;

    Options options;
    OVD::Pixavon::FirmwareUpdate::FileStore store;
    AttachedDevices attached;
    Interrupts interrupts;
    bool stopRequested = false;
    ProgressView* activeView = nullptr; // the running update's, for messages that interrupt it
};

// One line on standard error, "pixavonctl: " first.
void printError(const QString& message);
void printOut(const QString& text);

} // namespace Pixavonctl
