#include "visibleusbpixavonfirmwareupdater.h"

#include "ipixavon.h"
#include "queuedhandover.h"

using OVD::Pixavon::IPixavon;
using OVD::Pixavon::FirmwareUpdate::UpdateProgress;
using OVD::Pixavon::FirmwareUpdate::UpdateResult;
using OVD::Pixavon::FirmwareUpdate::UpdateSession;

const char* const VisibleUSBPixavonFirmwareUpdater::kLockHolder = "Pixavon Setup";

VisibleUSBPixavonFirmwareUpdater::VisibleUSBPixavonFirmwareUpdater(const std::shared_ptr<IPixavon>& pixavon)
    : device(pixavon)
    , session(pixavon, kLockHolder)
{
    // The session reports from its own thread; each report and the result are handed over to
    // this one under a lock the thread sanitizer sees (Qt's own queue it cannot).
    connect(&session, &UpdateSession::progressed, this, [this](const UpdateProgress::Report& report) {
        OVD::USB::postHandedOver(this, [this, report] { onProgress(report); });
    }, Qt::DirectConnection);
    connect(&session, &UpdateSession::finished, this, [this](const UpdateResult& result) {
        OVD::USB::postHandedOver(this, [this, result] { onFinished(result); });
    }, Qt::DirectConnection);
}

// The session's destructor waits for a running session to end.
VisibleUSBPixavonFirmwareUpdater::~VisibleUSBPixavonFirmwareUpdater() = default;

bool VisibleUSBPixavonFirmwareUpdater::isFirmwareUpdated()
{
    return device ? device->isFirmwareCurrent() : true;
}

void VisibleUSBPixavonFirmwareUpdater::updateFirmware()
{
    if (running || !session.start())
        return;
    running = true;
    shownPercent = -2;
    emit writingChanged(true);
}

void VisibleUSBPixavonFirmwareUpdater::requestStop()
{
    if (running)
        session.requestStop();
}

void VisibleUSBPixavonFirmwareUpdater::releaseWhenIdle()
{
    if (running)
        releaseRequested = true;
    else
        deleteLater();
}

void VisibleUSBPixavonFirmwareUpdater::waitUntilIdle()
{
    session.wait();
}

int VisibleUSBPixavonFirmwareUpdater::percentForFraction(double fraction)
{
    if (fraction < 0.0)
        return -1;
    const int percent = static_cast<int>(fraction * 100.0);
    return percent > 100 ? 100 : percent;
}

void VisibleUSBPixavonFirmwareUpdater::onProgress(const UpdateProgress::Report& report)
{
    // The session's fraction only moves forward; the phase alone changing moves nothing here.
    const int percent = percentForFraction(report.fraction);
    if (percent == shownPercent)
        return;
    shownPercent = percent;
    emit firmwareUpdateProgress(percent);
}

void VisibleUSBPixavonFirmwareUpdater::onFinished(const UpdateResult& ended)
{
    result = ended;
    running = false;
    emit updateEnded(result);
    emit firmwareUpdated(result.ok() ? 0 : 1);
    emit writingChanged(false);
    if (releaseRequested)
        deleteLater();
}
