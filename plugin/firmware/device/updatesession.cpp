#include "updatesession.h"

#include "devicelock.h"
#include "disableappnapinscope.h"

#include <QThread>

#include <cstdio>

namespace OVD::Pixavon::FirmwareUpdate {

UpdateSession::UpdateSession(const std::shared_ptr<IPixavon>& target, const std::string& holderName, QObject* parent)
    : QObject(parent), device(target), holder(holderName)
{
    qRegisterMetaType<UpdateProgress::Report>();
    qRegisterMetaType<UpdateResult>();
}

UpdateSession::~UpdateSession() { wait(); }

void UpdateSession::wait()
{
    if (thread)
        thread->wait();
    // The thread's last writes are seen through this lock too: QThread's own wait is made of
    // primitives the thread sanitizer cannot see.
    std::lock_guard<std::mutex> seen(endMutex);
}

bool UpdateSession::start()
{
    // A session whose result is out is over but for its last instructions: wait for those.
    if (running && resultOut && thread)
        wait();
    if (running.exchange(true))
        return false;
    wait();
    resultOut = false;
    thread.reset(QThread::create([this] {
        const UpdateResult result = runBody([this](const UpdateProgress::Report& report) { emit progressed(report); });
        resultOut = true;
        emit finished(result);
        // Only once the result is out: whoever sees the session idle has heard everything.
        std::lock_guard<std::mutex> end(endMutex);
        stopAsked = false;
        running = false;
    }));
    thread->start(QThread::InheritPriority);
    return true;
}

void UpdateSession::requestStop()
{
    stopAsked = true;
    // A run that has not begun programming yet takes the stop at its next step.
    if (device)
        device->cancelProgramming();
}

UpdateResult UpdateSession::run(const UpdateProgress::Function& report)
{
    running = true;
    const UpdateResult result = runBody(report);
    stopAsked = false;
    running = false;
    return result;
}

UpdateResult UpdateSession::runBody(const UpdateProgress::Function& report)
{
    UpdateProgress progress(report);
    UpdateResult result;
    if (!device) {
        result = UpdateResult::failure(UpdateFailure::Unplugged);
        result.untouched = true;
    } else {
        result = runSteps(progress);
    }
    return result;
}

UpdateResult UpdateSession::runSteps(UpdateProgress& progress)
{
    // One program at a time per device, across processes.
    DeviceLock lock;
    const std::string key = device->uniqueId();
    if (!key.empty()) {
        switch (lock.acquire(key, holder)) {
        case DeviceLock::Result::Acquired:
            break;
        case DeviceLock::Result::Busy: {
            UpdateResult busy = UpdateResult::failure(UpdateFailure::InUse, lock.holderText());
            busy.untouched = true;
            return busy;
        }
        case DeviceLock::Result::Failed:
            // Without a lock folder the update goes ahead, as it would without other programs.
            std::fprintf(stderr, "*** %s[%d]: Pixavon %s: no update lock: %s\n", __func__, __LINE__, key.c_str(),
                         lock.errorText().c_str());
            break;
        }
    }
    // No sleep, shutdown or idle action underneath the writes.
    DisableAppNapInScope inhibitor(DisableAppNapInScope::DeviceWrite);
    systemLocked = inhibitor.holdsLock();
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } releaseFlag{systemLocked};

    const bool pending = device->hasPendingDeviceData();
    if (pending)
        progress.addStep(1, UpdatePhase::Stamp, "CONST");
    if (work_ == Work::Update)
        progress.addStep(99);

    UpdateResult result;
    if (pending) {
        progress.nextStep();
        if (stopAsked) {
            result = UpdateResult::failure(UpdateFailure::Cancelled);
            result.untouched = true;
            return result;
        }
        // The device's own data goes back before anything else is written, under the lock. A
        // copy that cannot go back by itself waits for the user: nothing else is written.
        result = work_ == Work::WriteBackAnyway ? device->restoreDeviceDataAnyway() : device->restoreDeviceData();
        if (!result.ok())
            return result;

    }
    if (work_ != Work::Update) {
        if (pending)
            progress.finish();
        return result;
    }
    const bool wroteBack = result.keptDataWrittenBack;
    if (verify_)
        device->setVerifyAfterWrite(*verify_);
    if (stopAsked) {
        result = UpdateResult::failure(UpdateFailure::Cancelled);
        result.untouched = !wroteBack;
        result.keptDataWrittenBack = wroteBack;
        return result;
    }
    UpdateProgress& programming = progress.nextStep();
    if (!device->beginStagedProgramming()) {
        result = UpdateResult::failure(UpdateFailure::NotResponding);
        result.keptDataWrittenBack = wroteBack;
        return result;
    }
    // A stop asked for while programming began (before the engine took stops) is asked again.
    if (stopAsked)
        device->cancelProgramming();
    result = device->program(programming);
    // After a failed part the loaded images stay until the next run replaces them.
    if (result.ok() && !device->endStagedProgramming())
        result = UpdateResult::failure(UpdateFailure::NotResponding);
    result.keptDataWrittenBack = wroteBack;
    return result;
}

} // namespace OVD::Pixavon::FirmwareUpdate
