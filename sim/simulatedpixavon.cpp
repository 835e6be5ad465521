/*
 * Answers the control transfers of a device that is in either boot loader or application mode.
 * control waits out the bus time, applies any planned fault, passes vendor requests to
 * vendorRequest for routing by mode, and logs the outcome. A reboot request only notes the wanted
 * mode and asks the bus to re-enumerate; the bus then calls powerOff and powerOn, and powerOn
 * settles the mode. The state is guarded by a non-recursive mutex: the request handlers run with
 * it held and must not take it, while log takes it itself.
 */
#include "simulatedpixavon.h"

#include "pixavonrequest.h"
#include "simulatedpixavonstate_p.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

// Device and timing: construction, the scaled clock, descriptors, the control pipe with its
// faults and log, the routing of vendor requests, the requests of both modes, the boot loader's
// identity and application flash, and power.

namespace OVD::Sim {

using namespace PixavonBytes;

namespace {

// An array of ten characters without a terminator, so that sizeof gives exactly the number of
// bytes compared.
constexpr char kMakerTag[10] = {'O', 'r', 'v', 'a', 'n', 'd', 'e', 'l', 'l', 'a'};
constexpr size_t kLogLimit = 200000;

// The usual reflected CRC-32, least significant bit first with a final inversion; an empty vector
// gives 0.
uint32_t crc32(const std::vector<uint8_t>& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// An IN reply of these bytes, or a stall when the host asked for fewer.
Status reply(const SetupPacket& setup, uint8_t* data, uint32_t& transferred, std::initializer_list<uint8_t> bytes)
{
    // Replies are not cut to fit: a four-byte reply to a request for two bytes stalls. A host
    // asking for more than four gets four, and transferred says so.
    if (setup.wLength < bytes.size())
        return Status::Stall;
    std::copy(bytes.begin(), bytes.end(), data);
    transferred = static_cast<uint32_t>(bytes.size());
    return Status::Ok;
}

// True only for a vendor request to the interface with data towards the host. For the handlers
// that vendorRequest routes on to, the alternative is 0x41, the same towards the device.
bool isIn(const SetupPacket& setup) { return setup.bmRequestType == 0xC1; }

} // namespace

SimulatedPixavon::SimulatedPixavon() : SimulatedPixavon(Config()) {}

SimulatedPixavon::SimulatedPixavon(const Config& config) : SimulatedPixavon(config, {}) {}

SimulatedPixavon::SimulatedPixavon(const Config& config, std::vector<std::vector<uint8_t>> contents)
    : SimulatedUsbDevice(DeviceDescriptor(), {}), state(std::make_unique<State>())
{
    State& s = *state;
    s.config = config;
    s.uuid = config.uuid;
    s.bootloader = config.startInBootloader || !config.applicationValid;
    // Kept as well as the mode because the first powerOn works the mode out again from this flag
    // and appValid.
    s.bootToBootloader = config.startInBootloader;
    s.appValid = config.applicationValid;
    s.cpuMode = CpuMode::Normal;
    s.flash.assign(config.flashSize, 0xFF);
    // A small application image so that the checksum status means something.
    for (uint32_t i = 0; i < std::min<uint32_t>(config.flashSize, 0x4000); ++i)
        s.flash[i] = static_cast<uint8_t>((i * 131u + 7u) ^ (i >> 7));
    // Covers the whole flash, erased tail included, just as checksumStatus computes it, so a valid
    // application starts with matching checksums.
    s.storedChecksum = s.appValid ? crc32(s.flash) : 0xFFFFFFFFu;
    s.link = makeLink(config.timing);
    for (size_t i = 0; i < config.eeproms.size(); ++i) {
        // Given contents are taken over only when their size matches the configured one exactly.
        // Otherwise the EEPROM starts erased, with every byte 0xFF.
        const auto size = static_cast<size_t>(config.eeproms[i].size);
        if (i < contents.size() && contents[i].size() == size)
            s.eeproms.push_back(std::move(contents[i]));
        else
            s.eeproms.emplace_back(size, 0xFF);
    }
}

SimulatedPixavon::~SimulatedPixavon() = default;

// ---- time -----------------------------------------------------------------------------------

SimulatedPixavon::Duration SimulatedPixavon::scaled(double ms) const
{
    // One millisecond at scale 0.5 becomes 500000 ns. Fractions of a nanosecond are cut off, and a
    // negative time counts as none.
    const double ns = ms * state->config.timing.scale * 1.0e6;
    return Duration(static_cast<int64_t>(ns > 0 ? ns : 0));
}

SimulatedPixavon::Duration SimulatedPixavon::now() const
{
    return time()->now();
}

SimulatedPixavon::Timing SimulatedPixavon::Timing::fullSpeed(double scale)
{
    Timing timing;
    timing.scale = scale;
    // 19 packets of 64 bytes in each of 1000 frames a second make 1216000 bytes per second, in
    // step with the frame length and packet count below.
    timing.busBytesPerSecond = 19 * 64 * 1000.0;
    timing.controlTransferMs = 1.0;
    timing.frameMs = 1.0;
    timing.bulkPacketsPerFrame = 19;
    timing.hostTurnaroundMs = 0.1;
    return timing;
}

SimulatedPixavon::Duration SimulatedPixavon::hostTurnaround() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return scaled(state->config.timing.hostTurnaroundMs);
}

// ---- descriptors ----------------------------------------------------------------------------

DeviceDescriptor SimulatedPixavon::deviceDescriptor() const
{
    std::lock_guard<std::mutex> lock(mutex);
    DeviceDescriptor d;
    d.vendorId = state->config.vendorId;
    // The product id follows the mode, so the host can see a different id after a reboot into the
    // other mode.
    d.productId = state->bootloader ? state->config.bootloaderProductId : state->config.productId;
    d.bcdDevice = state->config.bcdDevice;
    return d;
}

std::vector<InterfaceDescriptor> SimulatedPixavon::interfaces() const
{
    std::lock_guard<std::mutex> lock(mutex);
    InterfaceDescriptor interface;
    interface.endpoints = state->bootloader ? state->config.bootloaderEndpoints : state->config.applicationEndpoints;
    return {interface};
}

std::u16string SimulatedPixavon::stringDescriptor(uint8_t index) const
{
    switch (index) {
    case 1:
        return u"Orvandella";
    case 2:
        return u"Pixavon";
    case 3:
        return serialNumber();
    default:
        return std::u16string();
    }
}

Status SimulatedPixavon::control(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    transferred = 0;
    Duration busTime{0};
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An active link model decides when the transfer ends, and the wait is the time from now
        // until then. Without one, each control transfer costs the same configured time.
        if (state->link.isActive()) {
            const Duration start = now();
            busTime = state->link.controlEnd(start) - start;
        } else {
            busTime = scaled(state->config.timing.controlTransferMs);
        }
    }
    // Slept with the lock released, so that other threads can use the device meanwhile.
    time()->sleep(busTime);
    LogEntry entry;
    entry.kind = LogEntry::Kind::Control;
    entry.setup = setup;
    entry.length = setup.wLength;
    // Outgoing data is recorded before the request is judged, so the log also shows what a refused
    // request carried.
    if (!setup.isIn() && setup.wLength)
        entry.data.assign(data, data + setup.wLength);

    Status status = Status::Ok;
    bool vanish = false;
    // Bits 5 and 6 hold the request type: 0 is standard and 0x40 is vendor. Class and reserved
    // requests stall.
    if ((setup.bmRequestType & 0x60) == 0) {
        status = standardRequest(setup, data, transferred);
    } else if ((setup.bmRequestType & 0x60) != 0x40) {
        status = Status::Stall;
    } else {
        std::lock_guard<std::mutex> lock(mutex);
        State& s = *state;
        auto unplug = s.unplugAt.find(setup.bRequest);
        auto failure = s.failures.find(setup.bRequest);
        auto timeout = s.timeoutAt.find(setup.bRequest);
        // The stored number is how many requests still pass: with 2, the third one is hit. A fault
        // that strikes ends the chain, so the counters after it do not move for that request.
        if (unplug != s.unplugAt.end() && unplug->second-- <= 0) {
            s.unplugAt.erase(unplug);
            vanish = true;
            status = Status::NoDevice;
        } else if (timeout != s.timeoutAt.end() && timeout->second-- <= 0) {
            s.timeoutAt.erase(timeout);
            status = Status::Timeout;
        } else if (failure != s.failures.end() && failure->second.skip-- <= 0) {
            // After the skipped requests, count requests in a row stall: skip 1 and count 2 let
            // the first through, stall the second and third, and then the entry is removed.
            if (--failure->second.count <= 0)
                s.failures.erase(failure);
            status = Status::Stall;
        } else if (configurationValue() == 0) {
            // Vendor requests stall until the host has selected a configuration.
            status = Status::Stall;
        }
    }
    if (status == Status::Ok && (setup.bmRequestType & 0x60) == 0x40) {
        // The lock from the fault check has been released by now; vendorRequest takes it again
        // itself.
        status = vendorRequest(setup, data, transferred);
        std::lock_guard<std::mutex> lock(mutex);
        auto cut = state->shortReplies.find(setup.bRequest);
        // Only successful IN replies use up the skip count. The cut applies once and can shorten a
        // reply but not lengthen it.
        if (status == Status::Ok && setup.isIn() && cut != state->shortReplies.end() && cut->second.skip-- <= 0) {
            transferred = std::min(transferred, cut->second.bytes);
            state->shortReplies.erase(cut);
        }
    }
    // A handler's byte count must not reach the host or the log together with a failure.
    if (status != Status::Ok && setup.isIn())
        transferred = 0;
    if (setup.isIn() && transferred)
        entry.data.assign(data, data + transferred);
    entry.transferred = transferred;
    entry.status = status;
    log(std::move(entry));
    // Asked for after logging, so the request that lost the device is still in the log. The
    // attachment carries out the action once this call has returned.
    if (vanish)
        requestBusAction(BusAction::Unplug);
    return status;
}

Status SimulatedPixavon::vendorRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    std::lock_guard<std::mutex> lock(mutex);
    State& s = *state;
    // The low five bits name the recipient, and 1 is the interface. The low byte of wIndex is then
    // the interface number, of which only 0 exists.
    const bool toInterface = (setup.bmRequestType & 0x1F) == 1;
    if (toInterface && (setup.wIndex & 0xFF) != 0)
        return Status::Stall;
    // The recipient has to be settled before the code is looked at: code 16 is ReadUuid when sent
    // to the device but BootloaderFlag when sent to the interface.
    if (setup.bmRequestType == 0xC0)
        return setup.bRequest == code(PixavonRequest::ReadUuid) ? readUuid(setup, data, transferred) : Status::Stall;
    if (setup.bmRequestType != 0xC1 && setup.bmRequestType != 0x41)
        return Status::Stall;
    // Stays false only for codes outside the boot loader's list. Those stall in boot loader mode
    // and go to the application otherwise.
    bool handled = false;
    const Status status = bootloaderRequest(setup, data, transferred, handled);
    if (handled)
        return status;
    if (s.bootloader)
        return Status::Stall;
    return applicationRequest(setup, data, transferred);
}

// Requests served in both modes, and the bootloader's own.
Status SimulatedPixavon::bootloaderRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred,
                                           bool& handled)
{
    handled = true;
    switch (static_cast<PixavonRequest>(setup.bRequest)) {
    case PixavonRequest::BootloaderId:
        return bootloaderId(setup, data, transferred);
    case PixavonRequest::BootloaderFlag:
        return bootloaderFlag(setup, data, transferred);
    case PixavonRequest::ChecksumStatus:
        return checksumStatus(setup, data, transferred);
    case PixavonRequest::Reboot:
        return reboot(setup);
    default:
        break;
    }
    // Codes 16 to 18 were answered above, so what is left beyond 6 is not the boot loader's. A new
    // boot loader code above 6 would need a case in the first switch or a higher limit here.
    if (setup.bRequest > code(PixavonRequest::ReadFlashBlock)) {
        handled = false;
        return Status::Stall;
    }
    // Identity and application flash: the bootloader only.
    if (!state->bootloader)
        return Status::Stall;
    switch (static_cast<PixavonRequest>(setup.bRequest)) {
    case PixavonRequest::WriteIdentity:
        return writeIdentity(setup, data);
    case PixavonRequest::WriteUuid:
        return writeUuid(setup, data);
    case PixavonRequest::FlashInfo:
        return flashInfo(setup, data, transferred);
    case PixavonRequest::EraseFlash:
        return eraseFlash(setup);
    case PixavonRequest::WriteFlashBlock:
        return writeFlashBlock(setup, data);
    case PixavonRequest::ReadFlashBlock:
        return readFlashBlock(setup, data, transferred);
    default:
        return Status::Stall;
    }
}

Status SimulatedPixavon::applicationRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    switch (static_cast<PixavonRequest>(setup.bRequest)) {
    case PixavonRequest::SelectRegisterPage:
        return selectRegisterPage(setup);
    case PixavonRequest::WriteRegisters:
        return writeRegisters(setup, data);
    case PixavonRequest::ReadRegisters:
        return readRegisters(setup, data, transferred);
    default:
        break;
    }
    // Relies on the EEPROM codes forming one unbroken range, 48 to 59.
    if (setup.bRequest >= code(PixavonRequest::EepromStatus) && setup.bRequest <= code(PixavonRequest::FinishRead))
        return eepromRequest(setup, data, transferred);
    return Status::Stall;
}

// ---- requests of both modes -----------------------------------------------------------------

Status SimulatedPixavon::readUuid(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    State& s = *state;
    if (setup.wLength < 16 || s.uuidFails)
        return Status::Stall;
    std::memcpy(data, s.uuid.data(), 16);
    transferred = 16;
    return Status::Ok;
}

Status SimulatedPixavon::bootloaderId(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    const Config& c = state->config;
    if (!isIn(setup))
        return Status::Stall;
    // Two 16-bit values, each low byte first: 0x1234 goes out as 34 12.
    return reply(setup, data, transferred,
                 {static_cast<uint8_t>(c.bootloaderIdFirst), static_cast<uint8_t>(c.bootloaderIdFirst >> 8),
                  static_cast<uint8_t>(c.bootloaderIdSecond), static_cast<uint8_t>(c.bootloaderIdSecond >> 8)});
}

Status SimulatedPixavon::bootloaderFlag(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    if (!isIn(setup))
        return Status::Stall;
    return reply(setup, data, transferred, {static_cast<uint8_t>(state->bootloader ? 1 : 0)});
}

// Stored checksum, computed checksum.
Status SimulatedPixavon::checksumStatus(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    State& s = *state;
    if (!isIn(setup) || setup.wLength < 8)
        return Status::Stall;
    put32(data, s.storedChecksum);
    // Computed afresh on each request, so flash changed since the last finish shows up as a
    // difference from the stored value.
    put32(data + 4, crc32(s.flash));
    transferred = 8;
    return Status::Ok;
}

Status SimulatedPixavon::reboot(const SetupPacket& setup)
{
    if (isIn(setup) || setup.wLength || setup.wValue > 1)
        return Status::Stall;
    // Value 1 asks for the boot loader and 0 for the application. The current mode stays as it is
    // until powerOn, which still picks the boot loader if there is no valid application.
    state->bootToBootloader = setup.wValue == 1;
    requestBusAction(BusAction::Reenumerate);
    return Status::Ok;
}

// ---- the boot loader's identity and application flash --------------------------------------

Status SimulatedPixavon::writeIdentity(const SetupPacket& setup, const uint8_t* data)
{
    // Two 16-bit values and the ten-byte tag make 14 bytes. The length is tested first, so the
    // comparison cannot read past the data.
    if (isIn(setup) || setup.wLength != 14 || std::memcmp(data + 4, kMakerTag, sizeof kMakerTag) != 0)
        return Status::Stall;
    state->identity = {le16(data), le16(data + 2)};
    return Status::Ok;
}

Status SimulatedPixavon::writeUuid(const SetupPacket& setup, const uint8_t* data)
{
    // Sixteen identifier bytes and the ten-byte tag make 26. The new identifier is what readUuid
    // returns from then on.
    if (isIn(setup) || setup.wLength != 26 || std::memcmp(data + 16, kMakerTag, sizeof kMakerTag) != 0)
        return Status::Stall;
    std::copy(data, data + 16, state->uuid.begin());
    return Status::Ok;
}

// Page size, page count.
Status SimulatedPixavon::flashInfo(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    const State& s = *state;
    const uint32_t pageSize = s.config.flashPageSize;
    if (!isIn(setup))
        return Status::Stall;
    // With 0x20000 bytes of flash in pages of 2048 there are 64 pages, sent as 00 08 40 00. A page
    // size of 0 reports no pages instead of dividing by zero.
    return reply(setup, data, transferred,
                 {static_cast<uint8_t>(pageSize), static_cast<uint8_t>(pageSize >> 8),
                  static_cast<uint8_t>(pageSize ? s.flash.size() / pageSize : 0),
                  static_cast<uint8_t>((pageSize ? s.flash.size() / pageSize : 0) >> 8)});
}

Status SimulatedPixavon::eraseFlash(const SetupPacket& setup)
{
    State& s = *state;
    if (isIn(setup) || setup.wLength)
        return Status::Stall;
    std::fill(s.flash.begin(), s.flash.end(), 0xFF);
    // From here until the finishing write the application counts as missing, so a restart in
    // between lands in the boot loader.
    s.appValid = false;
    s.storedChecksum = 0xFFFFFFFFu;
    return Status::Ok;
}

// A block at page wValue, or the finish: page 0 and no data.
Status SimulatedPixavon::writeFlashBlock(const SetupPacket& setup, const uint8_t* data)
{
    State& s = *state;
    const uint32_t pageSize = s.config.flashPageSize;
    if (isIn(setup))
        return Status::Stall;
    if (setup.wLength == 0) {
        if (setup.wValue != 0)
            return Status::Stall;
        // The finish records the checksum of the flash as it is now, so it has to come after the
        // last block.
        s.storedChecksum = crc32(s.flash);
        s.appValid = true;
        return Status::Ok;
    }
    // Worked out in 64 bits so that a high page number cannot wrap round the check below. With
    // pages of 2048, wValue 3 is offset 6144. The end of the flash is the only limit on a block,
    // which may run past its page.
    const uint64_t at = static_cast<uint64_t>(setup.wValue) * pageSize;
    if (pageSize == 0 || at + setup.wLength > s.flash.size())
        return Status::Stall;
    // Programming can only clear bits, as in real flash: 0x3C written over 0xF0 leaves 0x30. New
    // content therefore needs eraseFlash first.
    for (uint32_t i = 0; i < setup.wLength; ++i)
        s.flash[at + i] &= data[i];
    return Status::Ok;
}

Status SimulatedPixavon::readFlashBlock(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    State& s = *state;
    const uint32_t pageSize = s.config.flashPageSize;
    if (!isIn(setup))
        return Status::Stall;
    // Addresses the flash by page with the same bounds as writeFlashBlock, but a length of 0 has
    // no special meaning here.
    const uint64_t at = static_cast<uint64_t>(setup.wValue) * pageSize;
    if (pageSize == 0 || at + setup.wLength > s.flash.size())
        return Status::Stall;
    std::memcpy(data, &s.flash[at], setup.wLength);
    transferred = setup.wLength;
    return Status::Ok;
}

// ---- power ----------------------------------------------------------------------------------

void SimulatedPixavon::powerOn()
{
    SimulatedUsbDevice::powerOn();
    std::lock_guard<std::mutex> lock(mutex);
    State& s = *state;
    // The request for the boot loader holds for one start only: it is cleared next, so the
    // following power cycle goes to the application if that is valid.
    s.bootloader = s.bootToBootloader || !s.appValid;
    s.bootToBootloader = false;
    // From here on only working state is reset. Flash, identity, identifier, stored checksum and
    // EEPROM contents are not assigned here, so what the host has programmed is still there after
    // a restart.
    s.session = false;
    s.selected = 0;
    s.write = State::Write();
    s.read = State::Read();
    s.erase = State::Erase();
    std::fill(s.page0.begin(), s.page0.end(), 0);
    s.otherPages.clear();
    s.registerPage = 0;
    s.cpuRunning = false;
    if (!s.bootloader)
        startCpu();
}

void SimulatedPixavon::powerOff()
{
    SimulatedUsbDevice::powerOff();
    std::lock_guard<std::mutex> lock(mutex);
    State& s = *state;
    // An erase stops where it got to; a partly received page is lost.
    advanceErase();
    s.erase.active = false;
    s.session = false;
    s.write = State::Write();
    s.read = State::Read();
    holdCpu();
}

void SimulatedPixavon::log(LogEntry entry)
{
    // Takes the lock itself, so callers must have released it. Once the log holds kLogLimit
    // entries, each new one pushes out the oldest.
    entry.completedAt = now();
    std::lock_guard<std::mutex> lock(mutex);
    state->log.push_back(std::move(entry));
    if (state->log.size() > kLogLimit)
        state->log.pop_front();
}

} // namespace OVD::Sim
