/*
 * Gives callers outside the USB path a way to inspect the simulated device and to disturb it.
 * Getters return copies taken under the mutex, so a result stays valid while the device moves on.
 * Fault setters mostly just record a condition in the shared state, to be met by later requests or
 * bulk transfers, and clearFaults() takes those conditions back. The mutex is not recursive: a
 * method that builds on another locking method, as serialNumber() does on uuid(), must not hold it
 * during that call.
 */
#include "simulatedpixavon.h"

#include "demofirmware.h"
#include "simulatedpixavonstate_p.h"

#include <algorithm>
#include <fstream>

// The control API for tests and demos: state, EEPROM contents, timing, faults, request log.

namespace OVD::Sim {

namespace DF = OVD::Pixavon::DemoFirmware;

SimulatedPixavon::Uuid SimulatedPixavon::uuid() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->uuid;
}

std::u16string SimulatedPixavon::serialNumber() const
{
    {
        // The inner block releases the mutex before uuid() below takes it again; holding it across
        // that call would lock the same std::mutex twice on one thread.
        std::lock_guard<std::mutex> lock(mutex);
        if (!state->config.serialNumber.empty())
            return state->config.serialNumber;
    }
    const DF::Serial serial = DF::serialFromUuid(uuid());
    return std::u16string(serial.begin(), serial.end());
}

void SimulatedPixavon::setSerialNumber(const std::u16string& serial)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->config.serialNumber = serial;
}

bool SimulatedPixavon::inBootloader() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->bootloader;
}

bool SimulatedPixavon::applicationValid() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->appValid;
}

bool SimulatedPixavon::sessionOpen() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->session;
}

bool SimulatedPixavon::cpuReady() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // cpuReadyLocked() is not const and expects the mutex to be held already, hence the cast and
    // the lock before it.
    return const_cast<SimulatedPixavon*>(this)->cpuReadyLocked();
}

uint16_t SimulatedPixavon::selectedEeprom() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->selected;
}

std::vector<uint8_t> SimulatedPixavon::applicationFlash() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->flash;
}

std::pair<uint16_t, uint16_t> SimulatedPixavon::programmedIdentity() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->identity;
}

int SimulatedPixavon::eepromCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(state->eeproms.size());
}

SimulatedPixavon::EepromGeometry SimulatedPixavon::eepromGeometry(int eeprom) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // The range is tested on the content buffers while the geometry comes from the configuration,
    // so both lists must keep the same length. A bad index yields an all-zero geometry.
    if (eeprom < 0 || eeprom >= static_cast<int>(state->eeproms.size()))
        return EepromGeometry{0, 0, 0};
    return state->config.eeproms[eeprom];
}

std::vector<uint8_t> SimulatedPixavon::eepromContents(int eeprom) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // An erase advances with time, so it is brought up to date first; otherwise the copy could
    // still show sectors whose erase time has already passed.
    const_cast<SimulatedPixavon*>(this)->advanceErase();
    if (eeprom < 0 || eeprom >= static_cast<int>(state->eeproms.size()))
        return {};
    return state->eeproms[eeprom];
}

std::vector<uint8_t> SimulatedPixavon::readEepromBytes(int eeprom, uint64_t address, uint32_t length) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const_cast<SimulatedPixavon*>(this)->advanceErase();
    if (eeprom < 0 || eeprom >= static_cast<int>(state->eeproms.size()))
        return {};
    const std::vector<uint8_t>& bytes = state->eeproms[eeprom];
    if (address >= bytes.size())
        return {};
    // Cuts the range at the end of the EEPROM, so the result may be shorter than asked: with 1024
    // bytes, address 1000 and length 64, end is 1024 and 24 bytes come back. The address was
    // checked above, so the 64-bit sum cannot wrap.
    const uint64_t end = std::min<uint64_t>(bytes.size(), address + length);
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(address), bytes.begin() + static_cast<long>(end));
}

bool SimulatedPixavon::writeEepromBytes(int eeprom, uint64_t address, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (eeprom < 0 || eeprom >= static_cast<int>(state->eeproms.size()))
        return false;
    std::vector<uint8_t>& bytes = state->eeproms[eeprom];
    // The address is tested first so that the subtraction cannot wrap below zero. A write that
    // does not fit is refused whole; an empty one exactly at the end succeeds.
    if (address > bytes.size() || data.size() > bytes.size() - address)
        return false;
    // Copies the bytes straight in, without the rule that programming only clears bits, so a test
    // can turn 0x00 into 0xFF with no erase.
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(address));
    // The contents have changed, so anything loaded from them earlier must no longer count as
    // current.
    state->versionsLoaded = false;
    return true;
}

bool SimulatedPixavon::setEepromContents(int eeprom, std::vector<uint8_t> data)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (eeprom < 0 || eeprom >= static_cast<int>(state->eeproms.size()) ||
        data.size() != state->eeproms[eeprom].size())
        return false;
    state->eeproms[eeprom] = std::move(data);
    state->versionsLoaded = false;
    return true;
}

bool SimulatedPixavon::dumpEeprom(int eeprom, const std::string& path) const
{
    // Works on a copy, so the mutex is not held during file output.
    const std::vector<uint8_t> bytes = eepromContents(eeprom);
    // Returns before the file is opened, so a bad index does not truncate an existing dump.
    if (bytes.empty())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

SimulatedPixavon::Timing SimulatedPixavon::timing() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->config.timing;
}

void SimulatedPixavon::setTiming(const Timing& timing)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->config.timing = timing;
    // The link is derived from the timing and has to be rebuilt with each change, or it would go
    // on using the old values.
    state->link = makeLink(timing);
}

void SimulatedPixavon::setTimingScale(double scale)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A negative scale becomes 0, which means instant; setTiming() stores its scale as given.
    state->config.timing.scale = scale < 0 ? 0 : scale;
    state->link = makeLink(state->config.timing);
}

void SimulatedPixavon::failRequest(uint8_t code, int nth, int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Stores how many matching requests to let pass, then how many to fail: nth 3 and count 2
    // become {2, 2}, so the third and fourth stall. Values below 1 act as 1, and a new call for
    // the same code replaces the earlier entry.
    state->failures[code] = State::RequestFault{std::max(0, nth - 1), std::max(1, count)};
}

void SimulatedPixavon::timeoutAtRequest(uint8_t code, int nth)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->timeoutAt[code] = std::max(0, nth - 1);
}

void SimulatedPixavon::shortReplyAtRequest(uint8_t code, int nth, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->shortReplies[code] = State::ShortReply{std::max(0, nth - 1), bytes};
}

void SimulatedPixavon::shortBulkOut(uint32_t missing)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->bulkOutMissing = missing;
}

void SimulatedPixavon::flipBulkOutBits(int nth, uint32_t offset, uint8_t mask)
{
    std::lock_guard<std::mutex> lock(mutex);
    // There is one slot per direction, so a second call replaces a flip that is still waiting. The
    // stored number is the transfers to let pass first: nth 1 gives 0, the next transfer.
    state->outFlip = {std::max(0, nth - 1), offset, mask};
}

void SimulatedPixavon::flipBulkInBits(int nth, uint32_t offset, uint8_t mask)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->inFlip = {std::max(0, nth - 1), offset, mask};
}

void SimulatedPixavon::setStuckBits(int eeprom, uint64_t address, uint8_t mask)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Entries add up over calls, and each is kept even if its address is out of range.
    state->stuck.push_back({eeprom, address, mask});
    if (eeprom >= 0 && size_t(eeprom) < state->eeproms.size() && address < state->eeproms[size_t(eeprom)].size())
        state->eeproms[size_t(eeprom)][address] |= mask;
}

void SimulatedPixavon::setProgrammingIgnored(bool ignored)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->programmingIgnored = ignored;
}

void SimulatedPixavon::setEraseSectorLimit(int sectors)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->eraseSectorLimit = sectors;
}

void SimulatedPixavon::setEraseNeverEnds(bool neverEnds)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->eraseNeverEnds = neverEnds;
}

void SimulatedPixavon::unplugAtRequest(uint8_t code, int nth)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->unplugAt[code] = std::max(0, nth - 1);
}

void SimulatedPixavon::unplugAfterBulkBytes(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Arming is kept apart from the byte count, so clearFaults() can disarm by this flag alone.
    state->unplugArmed = true;
    state->unplugBudget = bytes;
}

void SimulatedPixavon::stallPipe(uint8_t endpoint)
{
    // The halt is not kept in the state structure, so this goes without the mutex, and
    // clearFaults() has to undo it endpoint by endpoint.
    haltEndpoint(endpoint);
}

void SimulatedPixavon::setUuidReadFails(bool fails)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->uuidFails = fails;
}

void SimulatedPixavon::setCpuMode(CpuMode mode, double slowMailboxMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->cpuMode = mode;
    state->slowMailboxMs = slowMailboxMs;
}

void SimulatedPixavon::setFlashPageSize(uint16_t pageSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->config.flashPageSize = pageSize;
}

void SimulatedPixavon::setEepromPageSize(int eeprom, uint32_t pageSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (eeprom >= 0 && eeprom < static_cast<int>(state->config.eeproms.size()))
        state->config.eeproms[eeprom].pageSize = pageSize;
}

void SimulatedPixavon::setEndpointPacketSize(uint8_t endpoint, uint16_t maxPacketSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Both modes' lists are searched, so the new size also holds after a reboot into the other
    // mode. An address found in neither changes nothing.
    for (auto* list : {&state->config.applicationEndpoints, &state->config.bootloaderEndpoints}) {
        for (EndpointDescriptor& e : *list) {
            if (e.address == endpoint)
                e.maxPacketSize = maxPacketSize;
        }
    }
}

// Resets the armed faults but not everything the setters changed: page sizes, packet sizes, timing
// and the serial number stay as they were set.
void SimulatedPixavon::clearFaults()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        state->failures.clear();
        state->unplugAt.clear();
        state->timeoutAt.clear();
        state->shortReplies.clear();
        state->bulkOutMissing = 0;
        state->outFlip = {};
        state->inFlip = {};
        // Forgets the stuck positions only; bits already forced to one remain in the contents
        // until something programs them.
        state->stuck.clear();
        state->programmingIgnored = false;
        state->eraseSectorLimit = -1;
        state->eraseNeverEnds = false;
        state->unplugArmed = false;
        state->uuidFails = false;
        state->cpuMode = CpuMode::Normal;
    }
    // Runs after the mutex is released, and reaches just the endpoints that interfaces() reports
    // at this moment.
    for (const InterfaceDescriptor& interface : interfaces()) {
        for (const EndpointDescriptor& e : interface.endpoints)
            clearHalt(e.address);
    }
}

std::vector<SimulatedPixavon::LogEntry> SimulatedPixavon::requestLog() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<LogEntry>(state->log.begin(), state->log.end());
}

std::vector<SimulatedPixavon::LogEntry> SimulatedPixavon::vendorRequests() const
{
    std::vector<LogEntry> list;
    // requestLog() returns a copy, so moving entries out of it leaves the device's own log intact.
    for (LogEntry& entry : requestLog()) {
        if (entry.isVendor())
            list.push_back(std::move(entry));
    }
    return list;
}

void SimulatedPixavon::clearRequestLog()
{
    std::lock_guard<std::mutex> lock(mutex);
    state->log.clear();
}

} // namespace OVD::Sim
