/*
 * Emulates the EEPROM side of the device: control requests open a session, pick a chip and start
 * an erase, a write or a read, and the bulk pipes then carry the page data. A session holds the
 * CPU, and ending it restarts the CPU. Nothing runs in the background: an erase is brought up to
 * date from the clock when a request arrives, and page programming is a time until which the chip
 * counts as busy. Writes and reads each keep a cursor in the shared state that successive bulk
 * transfers move forward. The armed faults, such as lost bytes, flipped bits, stuck bits, a
 * shortened erase or an unplug, act at the point where the data moves.
 */
#include "simulatedpixavon.h"

#include "pixavonrequest.h"
#include "simulatedpixavonstate_p.h"

#include <algorithm>
#include <cstring>

// EEPROM requests and bulk transfers: sessions, selection, erase that advances with time, and
// page writes and reads over the bulk pipes.

namespace OVD::Sim {

using namespace PixavonBytes;

namespace {

// In USB terms 0xC1 is device to host, vendor type, interface recipient. Handlers that reply with
// data require it; those that change state refuse it.
bool isIn(const SetupPacket& setup) { return setup.bmRequestType == 0xC1; }

} // namespace

// Status, session begin and end, and the chip count are answered without a session; every other
// request stalls until one is open.
Status SimulatedPixavon::eepromRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    // Must come before the dispatch, so that handlers testing erase.active see the erase as it
    // stands now and not as the last request left it.
    advanceErase();
    switch (static_cast<PixavonRequest>(setup.bRequest)) {
    case PixavonRequest::EepromStatus:
        return eepromStatus(setup, data, transferred);
    case PixavonRequest::BeginSession:
        return beginSession(setup);
    case PixavonRequest::EndSession:
        return endSession(setup);
    case PixavonRequest::EepromCount:
        return countEeproms(setup, data, transferred);
    default:
        break;
    }
    // The rest needs an open session.
    if (!state->session)
        return Status::Stall;
    switch (static_cast<PixavonRequest>(setup.bRequest)) {
    case PixavonRequest::SelectEeprom:
        return selectEeprom(setup);
    case PixavonRequest::EepromInformation:
        return eepromInformation(setup, data, transferred);
    case PixavonRequest::FullErase:
        return fullErase(setup);
    case PixavonRequest::SectorErase:
        return sectorErase(setup, data);
    case PixavonRequest::EraseProgress:
        return eraseProgress(setup, data, transferred);
    case PixavonRequest::StartWrite:
        return startWrite(setup, data);
    case PixavonRequest::StartRead:
        return startRead(setup, data);
    case PixavonRequest::FinishRead:
        return finishRead(setup);
    default:
        return Status::Stall;
    }
}

// Session open, write open, programming busy, read open, selected EEPROM.
Status SimulatedPixavon::eepromStatus(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    const State& s = *state;
    if (!isIn(setup) || setup.wLength < 6)
        return Status::Stall;
    data[0] = s.session ? 1 : 0;
    data[1] = s.write.open ? 1 : 0;
    // Programming has no flag of its own: it is busy for as long as the clock is short of
    // busyUntil.
    data[2] = now() < s.write.busyUntil ? 1 : 0;
    data[3] = s.read.open ? 1 : 0;
    put16(data + 4, s.selected);
    transferred = 6;
    return Status::Ok;
}

// A second begin stalls and leaves the running session as it was. A new session starts on chip 0,
// whatever the last one had selected.
Status SimulatedPixavon::beginSession(const SetupPacket& setup)
{
    State& s = *state;
    if (isIn(setup) || s.session)
        return Status::Stall;
    s.session = true;
    s.selected = 0;
    holdCpu();
    return Status::Ok;
}

// Ending with no session open succeeds and changes nothing, so the CPU is not restarted by a
// repeated end.
Status SimulatedPixavon::endSession(const SetupPacket& setup)
{
    State& s = *state;
    if (isIn(setup))
        return Status::Stall;
    if (s.session) {
        s.session = false;
        // Drops an open write with its half-filled page but keeps busyUntil, because pages already
        // handed to the chip go on programming after the session.
        s.write = State::Write{false, 0, 0, {}, s.write.busyUntil};
        s.read = State::Read();
        // Runs the boot delay again and makes the CPU read its versions afresh, so newly written
        // contents take effect.
        startCpu();
    }
    return Status::Ok;
}

Status SimulatedPixavon::countEeproms(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    if (!isIn(setup) || setup.wLength < 2)
        return Status::Stall;
    put16(data, static_cast<uint16_t>(state->eeproms.size()));
    transferred = 2;
    return Status::Ok;
}

Status SimulatedPixavon::selectEeprom(const SetupPacket& setup)
{
    State& s = *state;
    // The selection stays put during a transfer or an erase. The index is checked here so that the
    // other handlers can use it directly.
    if (isIn(setup) || setup.wValue >= s.eeproms.size() || s.transferOpen() || s.erase.active)
        return Status::Stall;
    s.selected = setup.wValue;
    return Status::Ok;
}

// Size, sector size, page size of the selected EEPROM.
Status SimulatedPixavon::eepromInformation(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    const EepromGeometry& geometry = state->config.eeproms[state->selected];
    if (!isIn(setup) || setup.wLength < 16)
        return Status::Stall;
    put64(data, geometry.size);
    put32(data + 8, geometry.sectorSize);
    put32(data + 12, geometry.pageSize);
    transferred = 16;
    return Status::Ok;
}

Status SimulatedPixavon::fullErase(const SetupPacket& setup)
{
    const EepromGeometry& geometry = state->config.eeproms[state->selected];
    // A sector size of zero gives zero sectors, which avoids the division and lets startErase
    // accept a request that erases nothing.
    const uint64_t sectors = geometry.sectorSize ? geometry.size / geometry.sectorSize : 0;
    if (isIn(setup))
        return Status::Stall;
    return startErase(0, static_cast<uint32_t>(sectors), true);
}

// First sector, sector count.
Status SimulatedPixavon::sectorErase(const SetupPacket& setup, const uint8_t* data)
{
    const EepromGeometry& geometry = state->config.eeproms[state->selected];
    const uint64_t sectors = geometry.sectorSize ? geometry.size / geometry.sectorSize : 0;
    if (isIn(setup) || setup.wLength != 8)
        return Status::Stall;
    const uint32_t first = le32(data);
    const uint32_t count = le32(data + 4);
    // Added in 64 bits, since a first sector of 0xFFFFFFFF with a count of 2 would wrap to 1 in 32
    // bits and pass.
    if (static_cast<uint64_t>(first) + count > sectors)
        return Status::Stall;
    return startErase(first, count, false);
}

// Starts an erase of these sectors of the selected EEPROM, unless a transfer, an erase or page
// programming is still under way.
Status SimulatedPixavon::startErase(uint32_t first, uint32_t count, bool fullChip)
{
    State& s = *state;
    const Duration t = now();
    if (s.transferOpen() || s.erase.active || t < s.write.busyUntil)
        return Status::Stall;
    s.erase = State::Erase();
    // An erase of no sectors is accepted but never becomes active, so it blocks nothing and
    // reports nothing left.
    s.erase.active = count > 0;
    s.erase.fullChip = fullChip;
    s.erase.eeprom = s.selected;
    s.erase.first = first;
    s.erase.count = count;
    s.erase.start = t;
    s.erase.perSector = scaled(s.config.timing.sectorEraseMs);
    // With a sector time of zero the whole erase completes here, before the request returns.
    advanceErase();
    return Status::Ok;
}

// First sector, sector count, next sector, sectors left, whether the count is kept.
Status SimulatedPixavon::eraseProgress(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    State& s = *state;
    if (!isIn(setup) || setup.wLength < 15)
        return Status::Stall;
    // Once the erase is inactive nothing is left, even if it was cut short; the next sector, first
    // plus applied, still shows where it stopped.
    uint32_t remaining = s.erase.active ? s.erase.count - s.erase.applied : 0;
    uint32_t applied = s.erase.applied;
    // Each question moves the count on by one and wraps before zero: with 4 sectors the replies
    // say 4, 3, 2, 1 and then 4 left again. The real erase state is not touched.
    if (s.eraseNeverEnds && s.erase.count > 0) {
        applied = s.eraseQuestions++ % s.erase.count;
        remaining = s.erase.count - applied;
    }
    put32(data, s.erase.first);
    put32(data + 4, s.erase.count);
    put32(data + 8, s.erase.first + applied);
    // The field has 16 bits, so 70000 sectors left are reported as 65535 instead of wrapping to
    // 4464.
    put16(data + 12, static_cast<uint16_t>(std::min<uint32_t>(remaining, 0xFFFF)));
    // A chip erase runs as one command: no per-sector count while it runs.
    data[14] = s.erase.fullChip ? 0 : 1;
    transferred = 15;
    return Status::Ok;
}

// The first page of the write.
Status SimulatedPixavon::startWrite(const SetupPacket& setup, const uint8_t* data)
{
    State& s = *state;
    const EepromGeometry& geometry = s.config.eeproms[s.selected];
    // A page size of zero leaves no valid page, so a write can't open on such a chip and bulkOut
    // can count on a page that fills up.
    const uint64_t pages = geometry.pageSize ? geometry.size / geometry.pageSize : 0;
    if (isIn(setup) || setup.wLength != 4 || s.transferOpen() || s.erase.active)
        return Status::Stall;
    const uint32_t page = le32(data);
    if (page >= pages)
        return Status::Stall;
    // Unlike startErase this doesn't wait for page programming to finish; bulkOut takes the
    // remaining busy time into account.
    s.write.open = true;
    s.write.eeprom = s.selected;
    // The cursor is a byte address and always starts on a page boundary: page 300 of 256 bytes
    // gives 76800.
    s.write.cursor = static_cast<uint64_t>(page) * geometry.pageSize;
    s.write.page.clear();
    return Status::Ok;
}

// The first page of the read.
Status SimulatedPixavon::startRead(const SetupPacket& setup, const uint8_t* data)
{
    State& s = *state;
    const EepromGeometry& geometry = s.config.eeproms[s.selected];
    const uint64_t pages = geometry.pageSize ? geometry.size / geometry.pageSize : 0;
    // Only one transfer can be open at a time, in either direction, and none can start while
    // sectors are being erased.
    if (isIn(setup) || setup.wLength != 4 || s.transferOpen() || s.erase.active)
        return Status::Stall;
    const uint32_t page = le32(data);
    if (page >= pages)
        return Status::Stall;
    s.read.open = true;
    s.read.eeprom = s.selected;
    s.read.cursor = static_cast<uint64_t>(page) * geometry.pageSize;
    return Status::Ok;
}

// A read stays open until this request or the end of the session, even when its cursor has reached
// the end of the chip. A write has no such request: an empty bulk transfer closes it.
Status SimulatedPixavon::finishRead(const SetupPacket& setup)
{
    State& s = *state;
    if (isIn(setup) || !s.read.open)
        return Status::Stall;
    s.read.open = false;
    return Status::Ok;
}

// Applies the sectors whose time has passed since the last call, so calling it often or rarely
// gives the same contents. It returns at once when no erase is active.
void SimulatedPixavon::advanceErase()
{
    State& s = *state;
    if (!s.erase.active)
        return;
    uint32_t done = s.erase.count;
    if (s.erase.perSector.count() > 0) {
        const auto elapsed = now() - s.erase.start;
        // Whole sectors only: with 8 sectors of 50 ms each, 170 ms after the start gives 3 done.
        done = static_cast<uint32_t>(std::min<int64_t>(s.erase.count, elapsed / s.erase.perSector));
    }
    bool cutShort = false;
    // A limit of zero or more ends the erase early. With a limit of 3 out of 8, the last five
    // sectors keep their old bytes while the erase turns inactive as if complete. A negative limit
    // means none.
    if (s.eraseSectorLimit >= 0 && done >= static_cast<uint32_t>(s.eraseSectorLimit)) {
        done = std::min(done, static_cast<uint32_t>(s.eraseSectorLimit));
        cutShort = true;
    }
    const uint32_t sectorSize = s.config.eeproms[s.erase.eeprom].sectorSize;
    std::vector<uint8_t>& bytes = s.eeproms[s.erase.eeprom];
    // Starts at the sectors already applied, so none is filled twice.
    for (uint32_t i = s.erase.applied; i < done; ++i) {
        const uint64_t at = static_cast<uint64_t>(s.erase.first + i) * sectorSize;
        std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + sectorSize), 0xFF);
    }
    s.erase.applied = done;
    if (done == s.erase.count || cutShort)
        s.erase.active = false;
}

// Programs at most one page into the chip of the open write. The caller makes sure that the range
// lies inside the chip.
void SimulatedPixavon::programBytes(uint64_t address, const uint8_t* data, uint32_t length)
{
    State& s = *state;
    std::vector<uint8_t>& bytes = s.eeproms[s.write.eeprom];
    // Programming can only clear bits, so 0xF0 written over 0x3C leaves 0x30; setting them again
    // takes an erase. When programming is ignored, the mask of 0xFF keeps the old byte.
    for (uint32_t i = 0; i < length; ++i)
        bytes[address + i] &= s.programmingIgnored ? 0xFF : data[i];
    // Runs after the data is in, so that the stuck bits read as ones whatever was written. Only
    // bytes in the range just programmed are affected.
    for (const State::StuckBits& stuck : s.stuck)
        if (stuck.eeprom == s.write.eeprom && stuck.address >= address && stuck.address < address + length)
            bytes[stuck.address] |= stuck.mask;
    const Duration t = now();
    // Times add up: a page that arrives while the chip is busy starts after the one before, so two
    // pages in one transfer cost two program times.
    s.write.busyUntil = std::max(s.write.busyUntil, t) + scaled(s.config.timing.pageProgramMs);
}

// Looks only at the first bulk OUT endpoint of the current mode. The packet size is filled in even
// when the address doesn't match.
bool SimulatedPixavon::dataOutEndpoint(uint8_t endpoint, uint16_t& maxPacketSize) const
{
    const auto& list = state->bootloader ? state->config.bootloaderEndpoints : state->config.applicationEndpoints;
    for (const EndpointDescriptor& e : list) {
        if (!e.isIn() && e.transferType() == 2) {
            maxPacketSize = e.maxPacketSize;
            return e.address == endpoint;
        }
    }
    return false;
}

bool SimulatedPixavon::dataInEndpoint(uint8_t endpoint) const
{
    const auto& list = state->bootloader ? state->config.bootloaderEndpoints : state->config.applicationEndpoints;
    for (const EndpointDescriptor& e : list) {
        if (e.isIn() && e.transferType() == 2)
            return e.address == endpoint;
    }
    return false;
}

// Returns 0 for an address that the current mode doesn't have.
uint16_t SimulatedPixavon::inPacketSize(uint8_t endpoint) const
{
    const auto& list = state->bootloader ? state->config.bootloaderEndpoints : state->config.applicationEndpoints;
    for (const EndpointDescriptor& e : list) {
        if (e.address == endpoint)
            return e.maxPacketSize;
    }
    return 0;
}

// Counts down the bytes that may still pass before the device vanishes, for both directions
// together. With 100 left, a transfer of 64 passes and leaves 36; the next one of 64 is allowed
// 36, disarms the fault and returns false. A transfer that uses the budget up exactly still
// succeeds.
bool SimulatedPixavon::takeUnplugBudget(uint32_t wanted, uint32_t& allowed)
{
    State& s = *state;
    allowed = wanted;
    if (!s.unplugArmed)
        return true;
    if (s.unplugBudget >= wanted) {
        s.unplugBudget -= wanted;
        return true;
    }
    allowed = static_cast<uint32_t>(s.unplugBudget);
    s.unplugBudget = 0;
    s.unplugArmed = false;
    return false;
}

// Works in three steps: plan the duration under the lock, sleep without it, then take the data
// under the lock again. Other threads can use the device during the sleep, so the second step
// trusts nothing found in the first.
Status SimulatedPixavon::bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& done,
                                 uint32_t timeoutMs, bool queued)
{
    done = 0;
    LogEntry entry;
    entry.kind = LogEntry::Kind::BulkOut;
    entry.endpoint = endpoint;
    entry.length = length;
    auto finish = [&](Status status) {
        entry.transferred = done;
        entry.status = status;
        log(std::move(entry));
        return status;
    };
    if (endpointHalted(endpoint))
        return finish(Status::Stall);

    Duration wait{0};
    Duration transferTime{0};
    // A negative end marks that no link schedule applies and the flat rate is used.
    Duration linkEnd{-1};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const Duration t = now();
        wait = state->write.busyUntil - t;
        uint16_t packet = 0;
        if (state->link.isActive() && dataOutEndpoint(endpoint, packet)) {
            // On the link's own schedule: the transfer ends when its packets have gone and the
            // device has taken them (it buffers one transfer while it programs the last).
            const Duration start = state->link.bulkStart(t, queued);
            // Programming can hold the transfer back, but by no more than the caller's timeout.
            Duration busy = state->write.busyUntil;
            if (busy > t + std::chrono::milliseconds(timeoutMs))
                busy = t + std::chrono::milliseconds(timeoutMs);
            linkEnd = std::max(start + state->link.bulkTime(length, packet), busy);
            // Recorded under the same lock as bulkStart, so no other bulk transfer can be planned
            // in between.
            state->link.bulkEnded(linkEnd);
        } else {
            transferTime = Duration(static_cast<int64_t>(length / state->config.timing.busBytesPerSecond *
                                                         state->config.timing.scale * 1.0e9));
        }
    }
    if (linkEnd.count() >= 0) {
        time()->sleep(linkEnd - now());
    } else {
        // The device buffers one transfer while it programs the last: data and programming overlap.
        if (wait > std::chrono::milliseconds(timeoutMs))
            wait = std::chrono::milliseconds(timeoutMs);
        // The longer of the two counts, not their sum. The wait is negative when the chip is idle,
        // and then the transfer time wins.
        time()->sleep(std::max(wait, transferTime));
    }

    bool vanish = false;
    Status status = Status::Ok;
    {
        std::lock_guard<std::mutex> lock(mutex);
        State& s = *state;
        uint16_t packet = 0;
        if (!dataOutEndpoint(endpoint, packet) || !s.write.open) {
            // Data nobody asked for: the device halts the pipe.
            haltEndpoint(endpoint);
            status = Status::Stall;
            // With no length the rest of the block takes no data, uses no unplug budget and
            // programs nothing.
            length = 0;
        }
        uint32_t allowed = length;
        vanish = !takeUnplugBudget(length, allowed);
        if (s.bulkOutMissing && status == Status::Ok) {
            // Loses the tail of one transfer: 64 bytes with 10 missing deliver 54, still with an
            // Ok status. The fault is then spent.
            allowed -= std::min(allowed, s.bulkOutMissing);
            s.bulkOutMissing = 0;
        }
        const uint32_t pageSize = s.config.eeproms[s.write.eeprom].pageSize;
        const uint64_t size = s.eeproms[s.write.eeprom].size();
        // A refused transfer must not use up the armed flip or its count of transfers to skip.
        const int64_t flipAt = status == Status::Ok ? takeBitFlip(s.outFlip, allowed) : -1;
        for (uint32_t i = 0; i < allowed; ++i) {
            // The cursor plus the buffered bytes is the address of the next byte. Running past the
            // chip's end halts the pipe, while the bytes taken so far stay counted in done.
            if (s.write.cursor + s.write.page.size() >= size) {
                haltEndpoint(endpoint);
                status = Status::Stall;
                break;
            }
            s.write.page.push_back(int64_t(i) == flipAt ? uint8_t(data[i] ^ s.outFlip.mask) : data[i]);
            ++done;
            if (s.write.page.size() == pageSize) {
                programBytes(s.write.cursor, s.write.page.data(), pageSize);
                s.write.cursor += pageSize;
                s.write.page.clear();
            }
        }
        // A transfer that ends on a full packet may continue in the next one, so its leftover
        // bytes stay buffered. With 512-byte packets and 256-byte pages, 600 bytes fill two pages
        // and the short packet causes the last 88 to be programmed.
        const bool shortPacket = length == 0 || (packet && length % packet != 0);
        if (status == Status::Ok && !vanish && shortPacket) {
            if (!s.write.page.empty()) {
                // The transfer ended inside a page: program what came.
                programBytes(s.write.cursor, s.write.page.data(), static_cast<uint32_t>(s.write.page.size()));
                // Moves on a whole page even after a partial one, so the next data starts on a
                // page boundary again.
                s.write.cursor += pageSize;
                s.write.page.clear();
            } else if (length == 0) {
                // Only an empty transfer with nothing buffered closes the write; with bytes
                // pending it programs them and the write stays open.
                s.write.open = false;
            }
        }
    }
    if (vanish) {
        requestBusAction(BusAction::Unplug);
        return finish(Status::NoDevice);
    }
    return finish(status);
}

// The data is copied and the cursor moved before the sleep, so overlapping reads each get their
// own range in the order they took the lock.
Status SimulatedPixavon::bulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                                uint32_t timeoutMs, bool queued)
{
    received = 0;
    LogEntry entry;
    entry.kind = LogEntry::Kind::BulkIn;
    entry.endpoint = endpoint;
    entry.length = length;
    auto finish = [&](Status status) {
        entry.transferred = received;
        entry.status = status;
        log(std::move(entry));
        return status;
    };
    if (endpointHalted(endpoint))
        return finish(Status::Stall);

    bool vanish = false;
    bool noData = false;
    Duration transferTime{0};
    {
        std::lock_guard<std::mutex> lock(mutex);
        State& s = *state;
        // Unlike bulkOut, an unexpected read doesn't halt the pipe; it just gets no answer until
        // the timeout.
        if (!dataInEndpoint(endpoint) || !s.read.open) {
            noData = true;
        } else {
            const std::vector<uint8_t>& bytes = s.eeproms[s.read.eeprom];
            const uint64_t available = s.read.cursor < bytes.size() ? bytes.size() - s.read.cursor : 0;
            // Reads stop at the end of the chip: with 100 bytes left, a request for 200 receives
            // 100, and the next one succeeds with none.
            uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(length, available));
            uint32_t allowed = wanted;
            vanish = !takeUnplugBudget(wanted, allowed);
            // At the end of the chip the cursor equals the size, so the byte may only be addressed
            // when there is something to copy.
            if (allowed)
                std::memcpy(data, &bytes[s.read.cursor], allowed);
            const int64_t flipAt = takeBitFlip(s.inFlip, allowed);
            // Changes the host's copy only, so reading the same page again gives the true byte.
            // The flip in bulkOut ends up in the chip.
            if (flipAt >= 0)
                data[flipAt] ^= s.inFlip.mask;
            s.read.cursor += allowed;
            received = allowed;
            if (s.link.isActive()) {
                const Duration t = now();
                const Duration end = s.link.bulkStart(t, queued) + s.link.bulkTime(allowed, inPacketSize(endpoint));
                s.link.bulkEnded(end);
                transferTime = end - t;
            } else
                transferTime = Duration(static_cast<int64_t>(allowed / s.config.timing.busBytesPerSecond *
                                                             s.config.timing.scale * 1.0e9));
        }
    }
    if (noData) {
        // The device NAKs: the host waits out its timeout.
        time()->sleep(std::chrono::milliseconds(timeoutMs));
        return finish(Status::Timeout);
    }
    time()->sleep(transferTime);
    if (vanish) {
        requestBusAction(BusAction::Unplug);
        return finish(Status::NoDevice);
    }
    return finish(Status::Ok);
}

} // namespace OVD::Sim
