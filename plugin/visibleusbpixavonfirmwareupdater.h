#pragma once

#include "devicefirmwareupdater.h"
#include "devicelock.h"
#include "disableappnapinscope.h"
#include "updatefailure.h"

#include <memory>

namespace OVD::Pixavon {
class IPixavon;
class PixavonUpdater;
} // namespace OVD::Pixavon

// A Pixavon's firmware updater as the shell and the update flow see it: runs the update worker
// and turns its float progress and boolean outcome into the interface's integer signals.
class VisibleUSBPixavonFirmwareUpdater : public DeviceFirmwareUpdater
{
    Q_OBJECT

public:
    explicit VisibleUSBPixavonFirmwareUpdater(const std::shared_ptr<OVD::Pixavon::IPixavon>& device);
    ~VisibleUSBPixavonFirmwareUpdater() override;

    bool isFirmwareUpdated() override;
    // Starts a run on the worker thread and returns at once. Ignored while a run is going. The
    // run holds the device's update lock; when another program (or flow) holds it, the run
    // fails without touching the device.
    void updateFirmware() override;

    // Who holds the device's update lock, after a run refused for that; empty otherwise.
    QString busyHolder() const { return busyWith; }
    // Why the last run failed, as the engine tells it (None after a success or a lock refusal).
    OVD::Pixavon::FirmwareUpdate::UpdateFailure lastFailure() const { return failure; }
    // Whether the machine is kept from sleeping and shutting down now (a write is running).
    bool holdsSystemLock() const { return writeGuard && writeGuard->holdsLock(); }
    // The name this flow leaves in the lock for others to report.
    static const char* const kLockHolder;

    // True from updateFirmware() until the run's outcome has been reported.
    bool isUpdating() const { return running; }
    // Deletes this object later; while a run is going, only once its outcome has been
    // reported, so that the update flow still hears how it ended.
    void releaseWhenIdle();
    // Blocks until a running run has finished (used at shutdown so a write is never cut short).
    void waitUntilIdle();

    // Percent for a worker fraction: truncated toward zero, -1 for a negative fraction.
    static int percentForFraction(float fraction);

public slots:
    void onProgress(float fraction);
    void onCompletion(bool ok);

private:
    std::unique_ptr<OVD::Pixavon::PixavonUpdater> worker;
    std::shared_ptr<OVD::Pixavon::IPixavon> device;
    bool running = false;
    bool releaseRequested = false;
    int highestPercent = 0; // of the current run
    OVD::Pixavon::FirmwareUpdate::DeviceLock lock;
    QString busyWith;
    // Held from the start of a run to its outcome: no sleep, shutdown or idle action meanwhile.
    std::unique_ptr<DisableAppNapInScope> writeGuard;
    OVD::Pixavon::FirmwareUpdate::UpdateFailure failure = OVD::Pixavon::FirmwareUpdate::UpdateFailure::None;
    Q_DISABLE_COPY(VisibleUSBPixavonFirmwareUpdater)
};
