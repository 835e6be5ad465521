#pragma once

#include "devicefirmwareupdater.h"
#include "updateresult.h"
#include "updatesession.h"

#include <memory>

namespace OVD::Pixavon {
class IPixavon;
} // namespace OVD::Pixavon

// A Pixavon's firmware updater as the shell and the update flow see it: runs the device's
// update session and turns its progress and result into the interface's integer signals.
// Before firmwareUpdated(int) it emits updateEnded() with the whole result, for the flow's
// sheet.
class VisibleUSBPixavonFirmwareUpdater : public DeviceFirmwareUpdater
{
    Q_OBJECT

public:
    explicit VisibleUSBPixavonFirmwareUpdater(const std::shared_ptr<OVD::Pixavon::IPixavon>& device);
    ~VisibleUSBPixavonFirmwareUpdater() override;

    bool isFirmwareUpdated() override;
    // Starts a session on its own thread and returns at once. Ignored while one is going. When
    // another program (or flow) holds the device, the session fails without touching it.
    void updateFirmware() override;
    // Asks the running session to stop at its next safe point.
    void requestStop();

    // How the last session ended (a success before any).
    const OVD::Pixavon::FirmwareUpdate::UpdateResult& lastResult() const { return result; }
    // Whether the machine is kept from sleeping and shutting down now (a write is running).
    bool holdsSystemLock() const { return session.holdsSystemLock(); }
    // The session itself: its signals come from its own thread (for a look at it as it writes).
    OVD::Pixavon::FirmwareUpdate::UpdateSession& updateSession() { return session; }
    // The name this flow leaves in the lock for others to report.
    static const char* const kLockHolder;

    // True from updateFirmware() until the session's result has been reported.
    bool isUpdating() const { return running; }
    // Deletes this object later; while a session is going, only once its result has been
    // reported, so that the update flow still hears how it ended.
    void releaseWhenIdle();
    // Blocks until a running session has finished (used at shutdown so a write is never cut short).
    void waitUntilIdle();

    // Percent for a fraction of the whole: truncated toward zero, -1 for a negative fraction.
    static int percentForFraction(double fraction);

signals:
    // The session's result, just before firmwareUpdated(int).
    void updateEnded(const OVD::Pixavon::FirmwareUpdate::UpdateResult& result);
    // True when a session starts writing, false once its result has been reported.
    void writingChanged(bool writing);

private slots:
    void onProgress(const OVD::Pixavon::FirmwareUpdate::UpdateProgress::Report& report);
    void onFinished(const OVD::Pixavon::FirmwareUpdate::UpdateResult& result);

private:
    std::shared_ptr<OVD::Pixavon::IPixavon> device;
    OVD::Pixavon::FirmwareUpdate::UpdateSession session;
    OVD::Pixavon::FirmwareUpdate::UpdateResult result;
    bool running = false;
    int shownPercent = -2;
    bool releaseRequested = false;
    Q_DISABLE_COPY(VisibleUSBPixavonFirmwareUpdater)
};
