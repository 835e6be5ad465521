#include "visibleusbpixavonfirmwareupdater.h"

#include "disableappnapinscope.h"
#include "ipixavon.h"
#include "pixavonupdater.h"
#include "queuedhandover.h"

#include <QMetaObject>

#include <cstdio>

using OVD::Pixavon::IPixavon;
using OVD::Pixavon::PixavonUpdater;
using OVD::Pixavon::FirmwareUpdate::DeviceLock;

const char* const VisibleUSBPixavonFirmwareUpdater::kLockHolder = "Pixavon Setup";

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
    busyWith.clear();
    failure = OVD::Pixavon::FirmwareUpdate::UpdateFailure::None;
    const std::string key = device ? device->uniqueId() : std::string();
    if (!key.empty()) {
        switch (lock.acquire(key, kLockHolder)) {
        case DeviceLock::Result::Acquired:
            break;
        case DeviceLock::Result::Busy:
            // Another program or flow is writing this device: this run fails untouched. The
            // outcome is queued so the flow hears it as it hears any other.
            busyWith = QString::fromStdString(lock.holderText());
            std::fprintf(stderr, "Pixavon %s is being updated by %s\n", key.c_str(), lock.holderText().c_str());
            QMetaObject::invokeMethod(this, "onCompletion", Qt::QueuedConnection, Q_ARG(bool, false));
            return;
        case DeviceLock::Result::Failed:
            // Without a lock folder the run goes ahead as it would without other programs.
            std::fprintf(stderr, "Pixavon %s: no update lock: %s\n", key.c_str(), lock.errorText().c_str());
            break;
        }
    }
    // The worker's reports come over as handed-over calls, which the thread sanitizer can follow.
    connect(worker.get(), &PixavonUpdater::progressed, this,
            [this](float fraction) { OVD::USB::postHandedOver(this, [this, fraction] { onProgress(fraction); }); },
            Qt::DirectConnection);
    connect(worker.get(), &PixavonUpdater::complete, this,
            [this](bool ok) { OVD::USB::postHandedOver(this, [this, ok] { onCompletion(ok); }); },
            Qt::DirectConnection);
    writeGuard = std::make_unique<DisableAppNapInScope>(DisableAppNapInScope::DeviceWrite);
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
    writeGuard.reset();
    lock.release();
    if (!ok && busyWith.isEmpty() && device)
        failure = device->lastFailure();
    running = false;
    emit firmwareUpdated(ok ? 0 : 1);
    if (releaseRequested)
        deleteLater();
}
