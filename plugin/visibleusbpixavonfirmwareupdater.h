#pragma once

#include "devicefirmwareupdater.h"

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
    // Starts a run on the worker thread and returns at once. Ignored while a run is going.
    void updateFirmware() override;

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
    Q_DISABLE_COPY(VisibleUSBPixavonFirmwareUpdater)
};
