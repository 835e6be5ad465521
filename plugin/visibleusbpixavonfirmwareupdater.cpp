#include "visibleusbpixavonfirmwareupdater.h"

#include "disableappnapinscope.h"
#include "ipixavon.h"
#include "pixavonupdater.h"

using OVD::Pixavon::IPixavon;
using OVD::Pixavon::PixavonUpdater;

VisibleUSBPixavonFirmwareUpdater::VisibleUSBPixavonFirmwareUpdater(const std::shared_ptr<IPixavon>& pixavon)
    : worker(new PixavonUpdater())
    , device(pixavon)
{
    worker->connect(pixavon);
}

VisibleUSBPixavonFirmwareUpdater::~VisibleUSBPixavonFirmwareUpdater()
{
    // The worker's destructor waits for a running run to end.
    worker.reset();
}

bool VisibleUSBPixavonFirmwareUpdater::isFirmwareUpdated()
{
    return device ? device->isFirmwareCurrent() : true;
}

void VisibleUSBPixavonFirmwareUpdater::updateFirmware()
{
    if (running)
        return;
    DisableAppNapInScope appNap;
    running = true;
    highestPercent = 0;
    connect(worker.get(), SIGNAL(progressed(float)), this, SLOT(onProgress(float)));
    connect(worker.get(), SIGNAL(complete(bool)), this, SLOT(onCompletion(bool)));
    worker->start(QThread::InheritPriority);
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
    worker->wait();
}

int VisibleUSBPixavonFirmwareUpdater::percentForFraction(float fraction)
{
    if (fraction < 0.0f)
        return -1;
    const int percent = static_cast<int>(fraction * 100.0f);
    return percent > 100 ? 100 : percent;
}

void VisibleUSBPixavonFirmwareUpdater::onProgress(float fraction)
{
    // The engine's fraction may step back a little where a part's erase share ends above the
    // point its transfer starts from; the user's percentage only ever moves forward.
    const int percent = percentForFraction(fraction);
    if (percent >= 0) {
        if (percent < highestPercent)
            return;
        highestPercent = percent;
    }
    emit firmwareUpdateProgress(percent);
}

void VisibleUSBPixavonFirmwareUpdater::onCompletion(bool ok)
{
    disconnect(worker.get(), nullptr, this, nullptr);
    running = false;
    emit firmwareUpdated(ok ? 0 : 1);
    if (releaseRequested)
        deleteLater();
}
