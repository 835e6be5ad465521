#include "firmwarestatereader.h"

#include "ipixavon.h"
#include "queuedhandover.h"
#include "questionpool.h"
#include "updatesession.h"
#include "visibleusbpixavonfirmwareupdater.h"


#include <cstdio>
#include <mutex>
#include <string>

using OVD::Pixavon::FirmwareUpdate::UpdateFailure;
using OVD::Pixavon::FirmwareUpdate::UpdateResult;

namespace {

// Rounds of every reader run here; never deleted, so that no round outlives its pool.
QuestionPool* questionPool()
{
    // Devices are asked in parallel: one that is slow to answer holds up no other.
    static auto* pool = new QuestionPool(8, std::chrono::milliseconds(2000));
    return pool;
}

enum class Restore { NotNeeded, WrittenBack, NotWrittenBack };

// Writes back the copy of the device's own data that an interrupted stamp left on this
// computer, when the device's sector needs it, in an update session of its own. Another program
// writing the device (it holds the update lock) owns that copy for now: nothing is done.
Restore restoreDeviceData(const std::shared_ptr<OVD::Pixavon::IPixavon>& pixavon, UpdateFailure& why)
{
    why = UpdateFailure::None;
    if (!pixavon->hasPendingDeviceData())
        return Restore::NotNeeded;
    OVD::Pixavon::FirmwareUpdate::UpdateSession session(pixavon, VisibleUSBPixavonFirmwareUpdater::kLockHolder);
    session.setWork(OVD::Pixavon::FirmwareUpdate::UpdateSession::Work::WriteBackOnly);
    const UpdateResult result = session.run(nullptr);
    const std::string key = pixavon->uniqueId();
    if (result.reason == UpdateFailure::InUse)
        return Restore::NotNeeded;
    // KeptDataDiffers: the copy cannot go back by itself; the user is told, and it stays until
    // they decide.
    if (!result.ok()) {
        why = result.reason;
        std::fprintf(stderr, "*** %s[%d]: Pixavon %s: its own data, saved before an interrupted update, could not be "
                     "written back (%s); the copy is kept\n", __func__, __LINE__, key.c_str(), result.detail.c_str());
        std::fflush(stderr);
        return Restore::NotWrittenBack;
    }
    if (!result.keptDataWrittenBack)
        return Restore::NotNeeded;
    std::fprintf(stderr, "*** %s[%d]: Pixavon %s: its own data, saved before an interrupted update, was written back\n",
                 __func__, __LINE__, key.c_str());
    std::fflush(stderr);
    return Restore::WrittenBack;
}

} // namespace

// What a round learnt.
struct FirmwareStateReader::Answers {
    Restore restore = Restore::NotNeeded;
    UpdateFailure restoreWhy = UpdateFailure::None;
    bool haveRelease = false;
    QString release;
    QString packageRelease;
    bool current = true;
    bool packageDamaged = false;
    bool noFirmware = false;
};

// What a round and its reader share: the reader, while it lives.
struct FirmwareStateReader::Round {
    std::mutex mutex;
    FirmwareStateReader* reader = nullptr;
};

FirmwareStateReader::FirmwareStateReader(const std::shared_ptr<OVD::Pixavon::IPixavon>& pixavon, QObject* parent)
    : QObject(parent), device(pixavon)
{
}

FirmwareStateReader::~FirmwareStateReader()
{
    if (pending) {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->reader = nullptr;
    }
}

void FirmwareStateReader::waitForAll()
{
    questionPool()->waitForDone();
}

void FirmwareStateReader::stop()
{
    stopped = true;
    again = false;
}

void FirmwareStateReader::refresh()
{
    if (stopped)
        return;
    known = false;
    if (running) {
        again = true;
        return;
    }
    start();
}

void FirmwareStateReader::start()
{
    if (!device) {
        take(Answers());
        return;
    }
    running = true;
    again = false;
    pending = std::make_shared<Round>();
    pending->reader = this;
    std::shared_ptr<Round> round = pending;
    std::shared_ptr<OVD::Pixavon::IPixavon> pixavon = device;
    questionPool()->start([round, pixavon] {
        Answers answers;
        // The device's own data goes back before anything else is asked of it.
        answers.restore = restoreDeviceData(pixavon, answers.restoreWhy);
        // The same questions, in the same order, as the launcher asks them.
        std::string text;
        answers.haveRelease = pixavon->getReleaseVersionString(text);
        answers.current = pixavon->isFirmwareCurrent();
        answers.release = QString::fromStdString(text);
        std::string error;
        answers.packageDamaged = pixavon->packageDamaged(error);
        if (pixavon->getPackageReleaseString(text))
            answers.packageRelease = QString::fromStdString(text);
        answers.noFirmware = !answers.packageDamaged && !pixavon->hasPackageFirmware();
        std::lock_guard<std::mutex> lock(round->mutex);
        if (FirmwareStateReader* reader = round->reader) {
            OVD::USB::postHandedOver(reader, [round, answers] {
                FirmwareStateReader* target = nullptr;
                {
                    std::lock_guard<std::mutex> relock(round->mutex);
                    target = round->reader;
                }
                if (target && target->pending == round)
                    target->take(answers);
            });
        }
    });
}

void FirmwareStateReader::take(const Answers& answers)
{
    running = false;
    pending.reset();
    // Said even when the answers give way to a fresh round: that round finds no copy left.
    // A copy that waits for the user's decision is told of once per arrival, not at every round.
    const bool waitsForUser = answers.restore == Restore::NotWrittenBack && (answers.restoreWhy == UpdateFailure::KeptDataDiffers ||
                                                                             answers.restoreWhy == UpdateFailure::KeptCopyUnusable);
    if (answers.restore != Restore::NotNeeded && !(waitsForUser && decisionTold)) {
        decisionTold = decisionTold || waitsForUser;
        emit deviceDataRestoreEnded(answers.restore == Restore::WrittenBack, answers.restoreWhy);
    }
    if (again && !stopped) {
        start();
        return;
    }
    haveRelease = answers.haveRelease;
    releaseText = answers.release;
    packageReleaseText = answers.packageRelease;
    // Nothing to offer without firmware for the device, whatever the versions say.
    available = !answers.current && !answers.noFirmware;
    damaged = answers.packageDamaged;
    noFirmware = answers.noFirmware;
    known = true;
    emit answered();
}
