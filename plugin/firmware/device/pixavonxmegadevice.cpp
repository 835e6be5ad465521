#include "pixavonxmegadevice.h"

#include "clock.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace OVD::Pixavon {

using FirmwareUpdate::XmegaFirmwareUpdater;
using OVD::USB::Clock;
using OVD::USB::PixavonXmegaUSBDevice;

PixavonXmegaDevice::PixavonXmegaDevice(const Handle& source) : handle(source)
{
    if (PixavonXmegaUSBDevice* device = currentDevice())
        updater = XmegaFirmwareUpdater::Create(device);
    if (updater)
        updater->setDeviceUuid(handle.uuid());
}

PixavonXmegaDevice::~PixavonXmegaDevice()
{
    std::lock_guard<std::mutex> lock(engineMutex);
    updater.reset();
}

PixavonXmegaUSBDevice* PixavonXmegaDevice::currentDevice() { return handle.currentDevice(); }

bool PixavonXmegaDevice::getProductId(uint16_t& productId)
{
    PixavonXmegaUSBDevice* device = currentDevice();
    return device && device->getProductId(productId);
}

bool PixavonXmegaDevice::isCPUReady()
{
    PixavonXmegaUSBDevice* device = currentDevice();
    return device && device->isCPUReady();
}

bool PixavonXmegaDevice::waitForCPUReady(uint32_t timeoutMs)
{
    uint32_t attempts = (timeoutMs + kCpuReadyPollMs - 1) / kCpuReadyPollMs;
    if (attempts == 0)
        attempts = 1;
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        if (isCPUReady())
            return true;
        if (attempt + 1 < attempts)
            Clock::sleepMs(kCpuReadyPollMs);
    }
    return false;
}

void PixavonXmegaDevice::setFileStore(FirmwareUpdate::FileStore* store)
{
    std::lock_guard<std::mutex> lock(engineMutex);
    if (updater)
        updater->setFileStore(store);
}

bool PixavonXmegaDevice::lockForQuery(std::unique_lock<std::mutex>& lock)
{
    // A run holds the lock for its whole length, so a query never waits for it blindly: a run
    // that starts between a check of `running` and the lock would otherwise block the caller
    // (the GUI thread) until the run ends.
    lock = std::unique_lock<std::mutex>(engineMutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (running)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (running) {
        lock.unlock();
        return false;
    }
    return true;
}

bool PixavonXmegaDevice::computeFirmwareCurrent()
{
    for (int i = 0; i < updater->firmwareCount(); ++i) {
        if (!updater->isUpdatable(i))
            continue;
        uint32_t device = 0, package = 0;
        if (!updater->eepromVersion(i, device))
            return false;
        // No package, or nothing in it for this part: nothing to offer.
        if (!updater->resourceVersion(i, package))
            return true;
        if (device != package)
            return false;
    }
    return true;
}

bool PixavonXmegaDevice::isFirmwareCurrent()
{
    if (!updater)
        return true;
    std::unique_lock<std::mutex> lock;
    if (!lockForQuery(lock)) {
        // A run is going: answer from what was last read, without touching the device.
        std::lock_guard<std::mutex> answers(answerMutex);
        return knownCurrent ? lastCurrent : false;
    }
    const bool current = computeFirmwareCurrent();
    std::lock_guard<std::mutex> answers(answerMutex);
    knownCurrent = true;
    lastCurrent = current;
    return current;
}

bool PixavonXmegaDevice::computeFirmwareString(std::string& out)
{
    std::string text;
    for (int i = 0; i < updater->firmwareCount(); ++i) {
        if (!updater->isUpdatable(i))
            continue;
        uint32_t device = 0, package = 0;
        if (!updater->eepromVersion(i, device) || !updater->resourceVersion(i, package))
            return false;
        char version[16];
        std::snprintf(version, sizeof version, "0x%08x", device);
        if (!text.empty())
            text += "\n";
        text += updater->firmwareDescription(i);
        text += " Version:\t";
        if (device != package)
            text += "*";
        text += version;
    }
    out = text;
    return true;
}

bool PixavonXmegaDevice::getFirmwareString(std::string& out)
{
    if (!updater)
        return false;
    std::unique_lock<std::mutex> lock;
    if (!lockForQuery(lock)) {
        // A run is going: answer from what was last read, without touching the device.
        std::lock_guard<std::mutex> answers(answerMutex);
        if (!knownFirmware)
            return false;
        out = lastFirmware;
        return true;
    }
    std::string text;
    if (!computeFirmwareString(text))
        return false;
    std::lock_guard<std::mutex> answers(answerMutex);
    knownFirmware = true;
    lastFirmware = text;
    out = text;
    return true;
}

bool PixavonXmegaDevice::getReleaseVersionString(std::string& out)
{
    if (!updater)
        return false;
    std::unique_lock<std::mutex> lock;
    if (!lockForQuery(lock)) {
        // A run is going: answer from what was last read, without touching the device.
        std::lock_guard<std::mutex> answers(answerMutex);
        if (!knownRelease)
            return false;
        out = lastRelease;
        return true;
    }
    std::string text;
    if (!updater->releaseVersion(text))
        return false;
    std::lock_guard<std::mutex> answers(answerMutex);
    knownRelease = true;
    lastRelease = text;
    out = text;
    return true;
}

bool PixavonXmegaDevice::beginStagedProgramming()
{
    if (!updater)
        return false;
    running = true;
    std::lock_guard<std::mutex> lock(engineMutex);
    updater->startUpdates();
    return true;
}

FirmwareUpdate::UpdateResult PixavonXmegaDevice::program(FirmwareUpdate::UpdateProgress& progress)
{
    using FirmwareUpdate::UpdateFailure;
    using FirmwareUpdate::UpdateResult;
    if (!updater)
        return UpdateResult::failure(UpdateFailure::NotResponding);
    std::lock_guard<std::mutex> lock(engineMutex);
    // A failed run ends here; the worker then skips endStagedProgramming.
    auto failed = [this](UpdateFailure reason, bool untouched) {
        running = false;
        UpdateResult result = UpdateResult::failure(updater->isCancelled() ? UpdateFailure::Cancelled : reason);
        result.untouched = untouched;
        return result;
    };
    // A stamp that did not finish comes first: its copy goes back before anything is written.
    // A copy that cannot go back by itself waits for the user: the run would replace it.
    UpdateFailure restoreWhy = UpdateFailure::None;
    const XmegaFirmwareUpdater::RestoreResult pending = updater->restorePendingConstants(restoreWhy);
    if (pending == XmegaFirmwareUpdater::RestoreResult::Kept)
        return failed(UpdateFailure::KeptDataDiffers, true);
    if (pending == XmegaFirmwareUpdater::RestoreResult::Unusable)
        return failed(UpdateFailure::KeptCopyUnusable, true);
    if (pending == XmegaFirmwareUpdater::RestoreResult::Failed) {
        UpdateResult result = failed(UpdateFailure::DataNotRestored, true);
        result.detail = FirmwareUpdate::ReasonText(restoreWhy).key;
        return result;
    }
    struct Step {
        int index;
        uint32_t size;
    };
    std::vector<Step> steps;
    for (int i = 0; i < updater->firmwareCount(); ++i) {
        if (!updater->isUpdatable(i))
            continue;
        uint32_t device = 0, package = 0;
        // Skipped only when both versions are known and equal; an unreadable device version
        // means the part is written.
        if (updater->eepromVersion(i, device) && updater->resourceVersion(i, package) && device == package)
            continue;
        steps.push_back({i, updater->firmwareSize(i)});
    }
    // Each part is a step of the run, weighed by its size.
    for (const Step& step : steps)
        progress.addStep(step.size, std::nullopt, updater->firmwareDescription(step.index));
    // Every image's place is checked before the first erase, so a refused image leaves the
    // device untouched rather than half updated.
    for (const Step& step : steps) {
        if (const UpdateFailure refused = updater->checkImages(step.index); refused != UpdateFailure::None)
            return failed(refused, true);
    }
    // So is the place for the copy of the device's own data, which every stamp needs.
    if (!steps.empty() && !updater->copyPlaceReady())
        return failed(UpdateFailure::CopyNotKept, true);
    for (const Step& step : steps) {
        const UpdateFailure reason = updater->update(step.index, progress.nextStep());
        if (reason != UpdateFailure::None)
            return failed(reason, false);
    }
    // A cancel that came after the last part still makes the run a cancelled one.
    if (updater->isCancelled())
        return failed(UpdateFailure::Cancelled, false);
    // A run that writes nothing reports nothing.
    if (!steps.empty())
        progress.finish();
    return UpdateResult();
}

bool PixavonXmegaDevice::endStagedProgramming()
{
    if (!updater)
        return false;
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        updater->endUpdates();
    }
    running = false;
    return true;
}

std::string PixavonXmegaDevice::uniqueId() const { return uniqueIdText(handle.uuid()); }

std::string PixavonXmegaDevice::uniqueIdText(const OVD::USB::XmegaUSBDevice::UUID& uuid)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : uuid.bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

bool PixavonXmegaDevice::partVersions(std::vector<PartVersions>& out)
{
    if (!updater)
        return false;
    std::unique_lock<std::mutex> lock;
    if (!lockForQuery(lock))
        return false;
    std::vector<PartVersions> parts;
    for (int i = 0; i < updater->firmwareCount(); ++i) {
        if (!updater->isUpdatable(i))
            continue;
        PartVersions part;
        part.name = updater->firmwareDescription(i);
        part.deviceKnown = updater->eepromVersion(i, part.device);
        part.packageKnown = updater->resourceVersion(i, part.package);
        parts.push_back(part);
    }
    out = parts;
    return true;
}

bool PixavonXmegaDevice::cancelProgramming()
{
    // No lock: the run holds it, and cancelling only raises flags that the run checks.
    return running && updater && updater->cancel();
}

void PixavonXmegaDevice::setVerifyAfterWrite(bool verify)
{
    std::lock_guard<std::mutex> lock(engineMutex);
    if (updater)
        updater->setVerifyAfterWrite(verify);
}

bool PixavonXmegaDevice::hasPendingDeviceData()
{
    // No lock: the UUID is fixed at construction and the look-up is a file's, so the GUI thread
    // may ask while a run holds the engine.
    return updater && updater->hasPendingConstants();
}

FirmwareUpdate::UpdateResult PixavonXmegaDevice::restoreDeviceData() { return writeBackDeviceData(false); }

PixavonXmegaDevice::KeptData PixavonXmegaDevice::keptDataState()
{
    if (!updater || !updater->hasPendingConstants())
        return KeptData::None;
    std::unique_lock<std::mutex> lock;
    if (!lockForQuery(lock))
        return KeptData::GoesBack;
    const auto result = updater->restorePendingConstants(XmegaFirmwareUpdater::RestoreMode::Assess);
    if (result == XmegaFirmwareUpdater::RestoreResult::Unusable)
        return KeptData::Unusable;
    return result == XmegaFirmwareUpdater::RestoreResult::Kept ? KeptData::NeedsDecision : KeptData::GoesBack;
}

FirmwareUpdate::UpdateResult PixavonXmegaDevice::restoreDeviceDataAnyway() { return writeBackDeviceData(true); }

FirmwareUpdate::UpdateResult PixavonXmegaDevice::writeBackDeviceData(bool anyway)
{
    using FirmwareUpdate::UpdateResult;
    if (!updater)
        return UpdateResult::failure(FirmwareUpdate::UpdateFailure::DataNotRestored,
                                     FirmwareUpdate::ReasonText(FirmwareUpdate::UpdateFailure::NotResponding).key);
    std::lock_guard<std::mutex> lock(engineMutex);
    running = true;
    // No run holds the engine now: a cancel that stopped the last one is not for this.
    updater->clearCancel();
    FirmwareUpdate::UpdateFailure why = FirmwareUpdate::UpdateFailure::None;
    const XmegaFirmwareUpdater::RestoreResult restore = updater->restorePendingConstants(
        why, anyway ? XmegaFirmwareUpdater::RestoreMode::Anyway : XmegaFirmwareUpdater::RestoreMode::Normal);
    running = false;
    UpdateResult result;
    // A copy that cannot go back by itself waits for the user.
    if (restore == XmegaFirmwareUpdater::RestoreResult::Kept || restore == XmegaFirmwareUpdater::RestoreResult::Unusable) {
        result = UpdateResult::failure(restore == XmegaFirmwareUpdater::RestoreResult::Kept
                                           ? FirmwareUpdate::UpdateFailure::KeptDataDiffers
                                           : FirmwareUpdate::UpdateFailure::KeptCopyUnusable);
        result.untouched = true;
    }
    if (restore == XmegaFirmwareUpdater::RestoreResult::Failed)
        result = UpdateResult::failure(FirmwareUpdate::UpdateFailure::DataNotRestored, FirmwareUpdate::ReasonText(why).key);
    result.keptDataWrittenBack = restore == XmegaFirmwareUpdater::RestoreResult::Restored;
    return result;
}

std::string PixavonXmegaDevice::serialNumber() const
{
    // The serial the device reports over USB is made from the first two words of its UUID,
    // which the handle already holds: no device traffic.
    const auto& bytes = handle.uuid().bytes;
    uint32_t words[2];
    for (int w = 0; w < 2; ++w)
        words[w] = uint32_t(bytes[4 * w]) | uint32_t(bytes[4 * w + 1]) << 8 | uint32_t(bytes[4 * w + 2]) << 16 |
                   uint32_t(bytes[4 * w + 3]) << 24;
    char text[24];
    std::snprintf(text, sizeof text, "%010u%010u", words[0], words[1]);
    return text;
}

bool PixavonXmegaDevice::packageDamaged(std::string& error)
{
    // No engine lock: the check has its own, so the GUI thread may ask while a run goes on.
    return updater && updater->packageDamaged(error);
}

bool PixavonXmegaDevice::hasPackageFirmware()
{
    // No engine lock, as for packageDamaged: only the file store is read.
    return updater && updater->hasPackageFirmware();
}

} // namespace OVD::Pixavon

namespace OVD::Pixavon {

bool PixavonXmegaDevice::getPackageReleaseString(std::string& out)
{
    if (!updater)
        return false;
    std::unique_lock<std::mutex> lock;
    if (!lockForQuery(lock))
        return false;
    for (int i = 0; i < updater->firmwareCount(); ++i) {
        uint32_t version = 0;
        if (updater->isUpdatable(i) && updater->resourceVersion(i, version)) {
            out = FirmwareUpdate::DeviceVersion::formatRelease(XmegaFirmwareUpdater::kStampedRelease);
            return true;
        }
    }
    return false;
}

} // namespace OVD::Pixavon
