#include "xmegaeepromaccess.h"

#include "clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

namespace OVD::Pixavon::FirmwareUpdate {

using OVD::USB::Clock;

XmegaEepromAccess::Session::Session(XmegaEepromAccess& access) : access(access)
{
    bool inSession = true;
    if (!access.device.isInEepromSession(inSession))
        return;
    // A session the device reports while nobody on this host holds one was left open by a run
    // that was cut short (the program ended, or the device missed the end request). The device
    // then keeps its processor stopped and answers no version: end that session and open ours
    // (beginEepromSession ends an open one first).
    const bool leftOpen = inSession && !access.device.hostHoldsSession();
    if (inSession && !leftOpen)
        return;
    if (!access.device.beginEepromSession()) {
        access.sessionRefused = true;
        return;
    }
    access.forgetGeometry();
    owner = true;
    access.device.noteSessionHeld();
    access.sessionActive = true;
    access.sessionRefused = false;
}

XmegaEepromAccess::Session::~Session() { close(); }

bool XmegaEepromAccess::Session::close()
{
    if (!owner)
        return true;
    owner = false;
    bool inSession = false;
    bool ok = access.device.isInEepromSession(inSession);
    if (ok && inSession)
        ok = access.device.endEepromSession();
    access.device.noteSessionReleased();
    access.sessionActive = false;
    access.forgetGeometry();
    return ok;
}

void XmegaEepromAccess::Progress::progress(unsigned int index, unsigned int count)
{
    if (!level || count == 0)
        return;
    level->setFraction(static_cast<double>(index) / count);
}

bool XmegaEepromAccess::Progress::stopRequested() const { return access && access->shouldStop(); }

XmegaEepromAccess::XmegaEepromAccess(OVD::USB::XmegaUSBDevice& device) : device(device) {}

XmegaEepromAccess::~XmegaEepromAccess()
{
    bool inSession = false;
    if (device.isInEepromSession(inSession) && inSession)
        device.endEepromSession();
    sessionActive = false;
    progress = nullptr;
}

void XmegaEepromAccess::forgetGeometry()
{
    std::fill(std::begin(isKnown), std::end(isKnown), false);
}

bool XmegaEepromAccess::selectAndDescribe(uint8_t eeprom, Geometry& geometry)
{
    if (!sessionActive || !device.setSelectedEeprom(eeprom))
        return false;
    if (!isKnown[eeprom]) {
        Geometry asked;
        // Zero sizes would leave the page and sector arithmetic meaningless: refuse such a device.
        if (!device.getEepromInfo(asked.size, asked.sectorSize, asked.pageSize) || asked.sectorSize == 0 ||
            asked.pageSize == 0)
            return false;
        known[eeprom] = asked;
        isKnown[eeprom] = true;
    }
    geometry = known[eeprom];
    return true;
}

uint32_t XmegaEepromAccess::pageSize(uint8_t eeprom)
{
    Geometry geometry;
    return selectAndDescribe(eeprom, geometry) ? geometry.pageSize : 0;
}

uint32_t XmegaEepromAccess::sectorSize(uint8_t eeprom)
{
    Geometry geometry;
    return selectAndDescribe(eeprom, geometry) ? geometry.sectorSize : 0;
}

uint64_t XmegaEepromAccess::totalSize(uint8_t eeprom)
{
    Geometry geometry;
    return selectAndDescribe(eeprom, geometry) ? geometry.size : 0;
}

XmegaEepromAccess::ChunkSink XmegaEepromAccess::copyTo(void* buffer)
{
    return [at = static_cast<uint8_t*>(buffer)](const uint8_t* data, uint32_t length) mutable {
        std::memcpy(at, data, length);
        at += length;
        return true;
    };
}

XmegaEepromAccess::ChunkSource XmegaEepromAccess::copyFrom(const void* data)
{
    return [at = static_cast<const uint8_t*>(data)](uint8_t* out, uint32_t length) mutable {
        std::memcpy(out, at, length);
        at += length;
        return true;
    };
}

namespace {

unsigned int clampedMs(Clock::Duration wait)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    return static_cast<unsigned int>(std::clamp<int64_t>(ms, XmegaEepromAccess::kMinPollMs,
                                                         XmegaEepromAccess::kPollIntervalMs));
}

} // namespace

bool XmegaEepromAccess::read(uint8_t eeprom, uint32_t address, void* buffer, uint32_t length)
{
    return buffer && readInto(eeprom, address, length, copyTo(buffer));
}

bool XmegaEepromAccess::readInto(uint8_t eeprom, uint32_t address, uint32_t length, const ChunkSink& sink)
{
    Geometry geometry;
    if (!sink || !selectAndDescribe(eeprom, geometry))
        return false;
    Progress transfer{progress, this};
    if (!device.readEepromInto(address / geometry.pageSize, length, geometry.pageSize, sink, &transfer))
        return false;
    if (progress)
        progress->finish();
    return true;
}

bool XmegaEepromAccess::write(uint8_t eeprom, uint32_t address, const void* data, uint32_t length, bool erase)
{
    return data && writeFrom(eeprom, address, length, copyFrom(data), erase);
}

// Erasing: the device says how many sectors are done. Every answer bounds the time a sector
// takes (d done after t: at most t / d, at least t / (d + 1)); the next question comes when the
// erase can be done at the earliest (or after kPollIntervalMs, so the progress keeps moving),
// so it is found done at most kMinPollMs after its end. The least time per sector of the last
// erase is the first guess of the next one.
bool XmegaEepromAccess::eraseAndWait(const Geometry& geometry, uint32_t address, uint32_t length, UpdateProgress* step)
{
    const uint64_t sectors = (static_cast<uint64_t>(length) + geometry.sectorSize - 1) / geometry.sectorSize;
    if (!device.eraseEepromSectors(address / geometry.sectorSize, static_cast<uint32_t>(sectors)))
        return false;
    const Clock::Duration started = Clock::instance().now();
    uint32_t pending = 0, done = 0, extra = 0;
    bool valid = false;
    if (!device.getEepromEraseProgress(pending, valid, done, extra))
        return false;
    double atLeast = 0; // ns per sector
    auto learn = [&](Clock::Duration at) {
        atLeast = std::max(atLeast, static_cast<double>((at - started).count()) / (done + 1.0));
    };
    Clock::Duration lastChange = started;
    while (pending != 0) {
        if (step && valid)
            step->setFraction(static_cast<double>(done) / sectors);
        unsigned int waitMs = kPollIntervalMs;
        const Clock::Duration now = Clock::instance().now();
        if (valid && done < sectors) {
            const double perSector = std::max(atLeast, static_cast<double>(perSectorErase.count()));
            if (done > 0 || perSectorErase.count() > 0)
                waitMs = clampedMs(started + Clock::Duration(static_cast<int64_t>(perSector * sectors)) - now);
            else
                waitMs = kFirstSectorPollMs;
        }
        Clock::sleepMs(waitMs);
        const uint32_t lastPending = pending, lastDone = done;
        if (!device.getEepromEraseProgress(pending, valid, done, extra))
            return false;
        const Clock::Duration polled = Clock::instance().now();
        if (valid)
            learn(polled);
        if (pending != lastPending || done != lastDone)
            lastChange = polled;
        else if (polled - lastChange >= std::chrono::milliseconds(kMaxStalledEraseMs))
            return false;
        // However its counts move, an erase that takes longer than the stall limit for each
        // sector asked for (and one more) has failed: a device that counts round and round is
        // not waited for forever.
        if (polled - started >= std::chrono::milliseconds(kMaxStalledEraseMs) * static_cast<int64_t>(sectors + 1))
            return false;
    }
    // Finished means every sector asked for was erased: a device whose pending count drops to
    // zero with fewer sectors done (or without a count to say so) has not erased them.
    if (!valid || done != sectors)
        return false;
    if (step)
        step->finish();
    if (valid && atLeast > 0)
        perSectorErase = Clock::Duration(static_cast<int64_t>(atLeast));
    return true;
}

// Programming: the device may still program the last piece it took after the transfer has
// ended, which takes about as long as a piece took to arrive. It reports no progress: after
// that first wait the questions come at the fixed interval.
bool XmegaEepromAccess::waitForProgramming(Clock::Duration perChunk)
{
    const Clock::Duration started = Clock::instance().now();
    Clock::Duration expected = perChunk;
    for (;;) {
        bool busy = true;
        if (!device.eepromWriteInProgress(busy))
            return false;
        if (!busy)
            return true;
        const Clock::Duration now = Clock::instance().now();
        if (now - started >= std::chrono::milliseconds(kMaxWriteBusyMs))
            return false;
        Clock::sleepMs(expected.count() >= 0 ? clampedMs(started + expected - now) : kPollIntervalMs);
        expected = Clock::Duration(-1);
    }
}

bool XmegaEepromAccess::writeFrom(uint8_t eeprom, uint32_t address, uint32_t length, const ChunkSource& source,
                                  bool erase)
{
    Geometry geometry;
    if (!source || !selectAndDescribe(eeprom, geometry))
        return false;
    // The device writes from a page start and erases whole sectors: an address inside a page (or
    // inside a sector when erasing) would put the data elsewhere or leave part of it unerased,
    // and a write past the end could wrap. Refuse such a write before anything is erased.
    if (address % geometry.pageSize != 0 || (erase && address % geometry.sectorSize != 0) ||
        static_cast<uint64_t>(address) + length > geometry.size)
        return false;
    const uint64_t sectors = (static_cast<uint64_t>(length) + geometry.sectorSize - 1) / geometry.sectorSize;
    const uint64_t pages = (static_cast<uint64_t>(length) + geometry.pageSize - 1) / geometry.pageSize;
    // The two steps weigh what they cover: the sectors erased, the pages written.
    UpdateProgress* const level = progress;
    if (level) {
        if (erase)
            level->addStep(static_cast<double>(sectors * geometry.sectorSize), UpdatePhase::Erase);
        level->addStep(static_cast<double>(pages * geometry.pageSize), UpdatePhase::Write);
    }
    if (shouldStop())
        return false;
    if (erase && !eraseAndWait(geometry, address, length, level ? &level->nextStep() : nullptr))
        return false;

    UpdateProgress* const sendStep = level ? &level->nextStep() : nullptr;
    // A stop asked for while the device erased takes effect once the erase is over, before any
    // data is sent; one asked for during the transfer, between two chunks.
    if (shouldStop())
        return false;
    Progress transfer{sendStep, this};
    const Clock::Duration sending = Clock::instance().now();
    if (!device.writeEepromFrom(address / geometry.pageSize, length, geometry.pageSize, source, &transfer)) {
        // Stopped between chunks: end the page write, so the device leaves its write state
        // with whole pages programmed instead of waiting for data that will not come.
        if (shouldStop())
            device.finishEepromWrite();
        return false;
    }
    const uint64_t chunks = (static_cast<uint64_t>(length) + OVD::USB::XmegaUSBDevice::kEepromChunkLimit - 1) /
                            OVD::USB::XmegaUSBDevice::kEepromChunkLimit;
    const Clock::Duration perChunk = chunks ? (Clock::instance().now() - sending) / static_cast<int64_t>(chunks)
                                            : Clock::Duration(0);

    // The data is on its way; success only once the device says it has been programmed. A
    // question that fails leaves that unknown, which is a failure.
    if (!waitForProgramming(perChunk))
        return false;
    if (level)
        level->finish();
    return true;
}

bool XmegaEepromAccess::cancel()
{
    // The running read or write stops at its next safe point and fails; its session guard then
    // ends the session on the thread that does the work.
    stopRequested = true;
    return true;
}

bool XmegaEepromAccess::shouldStop() const { return stopRequested.load() && !stopIgnored.load(); }

XmegaEepromAccess::Uninterruptible::Uninterruptible(XmegaEepromAccess& access) : access(access)
{
    access.stopIgnored = true;
}

XmegaEepromAccess::Uninterruptible::~Uninterruptible() { access.stopIgnored = false; }

} // namespace OVD::Pixavon::FirmwareUpdate
