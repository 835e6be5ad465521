#include "simulatedpixavon.h"

#include "demofirmware.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

namespace OVD::Sim {

namespace DF = OVD::Pixavon::DemoFirmware;

namespace {

constexpr char kMakerTag[10] = {'O', 'r', 'v', 'a', 'n', 'd', 'e', 'l', 'l', 'a'};
constexpr uint32_t kBusyBit = 0x80000000u;
constexpr uint16_t kCommandRegister = 0x30;
constexpr uint16_t kDataRegister = 0x34;
constexpr uint16_t kReadyRegister = 0x40;
constexpr size_t kLogLimit = 200000;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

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

} // namespace

struct SimulatedPixavon::State {
    Config config;

    // Mode and identity.
    bool bootloader = false;
    bool bootToBootloader = false;
    bool appValid = true;
    Uuid uuid{};
    std::pair<uint16_t, uint16_t> identity{0, 0};
    std::vector<uint8_t> flash;
    uint32_t storedChecksum = 0;

    // EEPROM.
    std::vector<std::vector<uint8_t>> eeproms;
    bool session = false;
    uint16_t selected = 0;
    struct Erase {
        bool active = false;
        bool fullChip = false;
        int eeprom = 0;
        uint32_t first = 0;
        uint32_t count = 0;
        uint32_t applied = 0;
        Duration start{0};
        Duration perSector{0};
    } erase;
    struct Write {
        bool open = false;
        int eeprom = 0;
        uint64_t cursor = 0;
        std::vector<uint8_t> page;
        Duration busyUntil{0};
    } write;
    struct Read {
        bool open = false;
        int eeprom = 0;
        uint64_t cursor = 0;
    } read;

    // Register window.
    std::vector<uint8_t> page0 = std::vector<uint8_t>(0x10000, 0);
    std::map<uint16_t, std::vector<uint8_t>> otherPages;
    uint16_t registerPage = 0;

    // CPU and mailbox.
    bool cpuRunning = false;
    Duration cpuReadyAt{0};
    bool versionsLoaded = false;
    bool cpuImageFound = false;
    uint32_t fpgaVersion = 0;
    uint32_t cpuVersion = 0;
    bool releaseValid = false;
    uint32_t releaseVersion = 0;
    uint32_t mailboxData = 0;
    bool mailboxBusy = false;
    bool answerPending = false;
    uint32_t answer = 0;
    Duration answerAt{0};
    CpuMode cpuMode = CpuMode::Normal;
    double slowMailboxMs = 250.0;

    // Faults.
    struct RequestFault {
        int skip = 0;   // matching requests to let through first
        int count = 0;  // then this many fail
    };
    std::map<uint8_t, RequestFault> failures;
    std::map<uint8_t, int> unplugAt;  // requests to let through before vanishing
    bool unplugArmed = false;
    uint64_t unplugBudget = 0;
    bool uuidFails = false;

    std::deque<LogEntry> log;
};

SimulatedPixavon::SimulatedPixavon() : SimulatedPixavon(Config()) {}

SimulatedPixavon::SimulatedPixavon(const Config& config)
    : SimulatedUsbDevice(DeviceDescriptor(), {}), state(std::make_unique<State>())
{
    State& s = *state;
    s.config = config;
    s.uuid = config.uuid;
    s.bootloader = config.startInBootloader || !config.applicationValid;
    s.bootToBootloader = config.startInBootloader;
    s.appValid = config.applicationValid;
    s.cpuMode = CpuMode::Normal;
    s.flash.assign(config.flashSize, 0xFF);
    // A small application image so that the checksum status means something.
    for (uint32_t i = 0; i < std::min<uint32_t>(config.flashSize, 0x4000); ++i)
        s.flash[i] = static_cast<uint8_t>((i * 131u + 7u) ^ (i >> 7));
    s.storedChecksum = s.appValid ? crc32(s.flash) : 0xFFFFFFFFu;
    for (const EepromGeometry& geometry : config.eeproms)
        s.eeproms.emplace_back(static_cast<size_t>(geometry.size), 0xFF);
}

SimulatedPixavon::~SimulatedPixavon() = default;

// ---- time -----------------------------------------------------------------------------------

SimulatedPixavon::Duration SimulatedPixavon::scaled(double ms) const
{
    const double ns = ms * state->config.timing.scale * 1.0e6;
    return Duration(static_cast<int64_t>(ns > 0 ? ns : 0));
}

SimulatedPixavon::Duration SimulatedPixavon::now() const
{
    return time()->now();
}

// ---- descriptors ----------------------------------------------------------------------------

DeviceDescriptor SimulatedPixavon::deviceDescriptor() const
{
    std::lock_guard<std::mutex> lock(mutex);
    DeviceDescriptor d;
    d.vendorId = state->config.vendorId;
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
        busTime = scaled(state->config.timing.controlTransferMs);
    }
    time()->sleep(busTime);
    LogEntry entry;
    entry.kind = LogEntry::Kind::Control;
    entry.setup = setup;
    entry.length = setup.wLength;
    if (!setup.isIn() && setup.wLength)
        entry.data.assign(data, data + setup.wLength);

    Status status = Status::Ok;
    bool vanish = false;
    if ((setup.bmRequestType & 0x60) == 0) {
        status = standardRequest(setup, data, transferred);
    } else if ((setup.bmRequestType & 0x60) != 0x40) {
        status = Status::Stall;
    } else {
        std::lock_guard<std::mutex> lock(mutex);
        State& s = *state;
        auto unplug = s.unplugAt.find(setup.bRequest);
        auto failure = s.failures.find(setup.bRequest);
        if (unplug != s.unplugAt.end() && unplug->second-- <= 0) {
            s.unplugAt.erase(unplug);
            vanish = true;
            status = Status::NoDevice;
        } else if (failure != s.failures.end() && failure->second.skip-- <= 0) {
            if (--failure->second.count <= 0)
                s.failures.erase(failure);
            status = Status::Stall;
        } else if (configurationValue() == 0) {
            status = Status::Stall;
        }
    }
    if (status == Status::Ok && (setup.bmRequestType & 0x60) == 0x40)
        status = vendorRequest(setup, data, transferred);
    if (status != Status::Ok && setup.isIn())
        transferred = 0;
    if (setup.isIn() && transferred)
        entry.data.assign(data, data + transferred);
    entry.transferred = transferred;
    entry.status = status;
    log(std::move(entry));
    if (vanish)
        requestBusAction(BusAction::Unplug);
    return status;
}

Status SimulatedPixavon::vendorRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    std::lock_guard<std::mutex> lock(mutex);
    State& s = *state;
    const bool toInterface = (setup.bmRequestType & 0x1F) == 1;
    if (toInterface && (setup.wIndex & 0xFF) != 0)
        return Status::Stall;
    if (setup.bmRequestType == 0xC0) {
        if (setup.bRequest != 16 || setup.wLength < 16 || s.uuidFails)
            return Status::Stall;
        std::memcpy(data, s.uuid.data(), 16);
        transferred = 16;
        return Status::Ok;
    }
    if (setup.bmRequestType != 0xC1 && setup.bmRequestType != 0x41)
        return Status::Stall;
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
    State& s = *state;
    const bool in = setup.bmRequestType == 0xC1;
    handled = true;
    auto replyBytes = [&](std::initializer_list<uint8_t> bytes) {
        if (setup.wLength < bytes.size())
            return Status::Stall;
        std::copy(bytes.begin(), bytes.end(), data);
        transferred = static_cast<uint32_t>(bytes.size());
        return Status::Ok;
    };
    switch (setup.bRequest) {
    case 0: // bootloader id
        if (!in)
            return Status::Stall;
        return replyBytes({static_cast<uint8_t>(s.config.bootloaderIdFirst), static_cast<uint8_t>(s.config.bootloaderIdFirst >> 8),
                           static_cast<uint8_t>(s.config.bootloaderIdSecond), static_cast<uint8_t>(s.config.bootloaderIdSecond >> 8)});
    case 16: // bootloader flag
        if (!in)
            return Status::Stall;
        return replyBytes({static_cast<uint8_t>(s.bootloader ? 1 : 0)});
    case 17: { // checksum status: stored, computed
        if (!in || setup.wLength < 8)
            return Status::Stall;
        put32(data, s.storedChecksum);
        put32(data + 4, crc32(s.flash));
        transferred = 8;
        return Status::Ok;
    }
    case 18: // reboot
        if (in || setup.wLength || setup.wValue > 1)
            return Status::Stall;
        s.bootToBootloader = setup.wValue == 1;
        requestBusAction(BusAction::Reenumerate);
        return Status::Ok;
    default:
        break;
    }
    if (setup.bRequest > 6) {
        handled = false;
        return Status::Stall;
    }
    // Identity and application flash: the bootloader only.
    if (!s.bootloader)
        return Status::Stall;
    const uint32_t pageSize = s.config.flashPageSize;
    switch (setup.bRequest) {
    case 1: // identity
        if (in || setup.wLength != 14 || std::memcmp(data + 4, kMakerTag, sizeof kMakerTag) != 0)
            return Status::Stall;
        s.identity = {le16(data), le16(data + 2)};
        return Status::Ok;
    case 2: // UUID
        if (in || setup.wLength != 26 || std::memcmp(data + 16, kMakerTag, sizeof kMakerTag) != 0)
            return Status::Stall;
        std::copy(data, data + 16, s.uuid.begin());
        return Status::Ok;
    case 3: // flash info: page size, page count
        if (!in)
            return Status::Stall;
        return replyBytes({static_cast<uint8_t>(pageSize), static_cast<uint8_t>(pageSize >> 8),
                           static_cast<uint8_t>(pageSize ? s.flash.size() / pageSize : 0),
                           static_cast<uint8_t>((pageSize ? s.flash.size() / pageSize : 0) >> 8)});
    case 4: // erase
        if (in || setup.wLength)
            return Status::Stall;
        std::fill(s.flash.begin(), s.flash.end(), 0xFF);
        s.appValid = false;
        s.storedChecksum = 0xFFFFFFFFu;
        return Status::Ok;
    case 5: { // write block, or finalise with page 0 and no data
        if (in)
            return Status::Stall;
        if (setup.wLength == 0) {
            if (setup.wValue != 0)
                return Status::Stall;
            s.storedChecksum = crc32(s.flash);
            s.appValid = true;
            return Status::Ok;
        }
        const uint64_t at = static_cast<uint64_t>(setup.wValue) * pageSize;
        if (pageSize == 0 || at + setup.wLength > s.flash.size())
            return Status::Stall;
        for (uint32_t i = 0; i < setup.wLength; ++i)
            s.flash[at + i] &= data[i];
        return Status::Ok;
    }
    case 6: { // read block
        if (!in)
            return Status::Stall;
        const uint64_t at = static_cast<uint64_t>(setup.wValue) * pageSize;
        if (pageSize == 0 || at + setup.wLength > s.flash.size())
            return Status::Stall;
        std::memcpy(data, &s.flash[at], setup.wLength);
        transferred = setup.wLength;
        return Status::Ok;
    }
    default:
        return Status::Stall;
    }
}

Status SimulatedPixavon::applicationRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    State& s = *state;
    switch (setup.bRequest) {
    case 80: // register page select
        if (setup.bmRequestType != 0x41 || setup.wLength)
            return Status::Stall;
        s.registerPage = setup.wValue;
        return Status::Ok;
    case 82: // register write
        if (setup.bmRequestType != 0x41 || setup.wValue + setup.wLength > 0x10000)
            return Status::Stall;
        return registerWrite(setup.wValue, data, setup.wLength);
    case 83: // register read
        if (setup.bmRequestType != 0xC1 || setup.wValue + setup.wLength > 0x10000)
            return Status::Stall;
        transferred = setup.wLength;
        return registerRead(setup.wValue, data, setup.wLength);
    default:
        break;
    }
    if (setup.bRequest >= 48 && setup.bRequest <= 59)
        return eepromRequest(setup, data, transferred);
    return Status::Stall;
}

// ---- EEPROM requests ------------------------------------------------------------------------

Status SimulatedPixavon::eepromRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    State& s = *state;
    const bool in = setup.bmRequestType == 0xC1;
    advanceErase();
    const Duration t = now();
    switch (setup.bRequest) {
    case 48: // status
        if (!in || setup.wLength < 6)
            return Status::Stall;
        data[0] = s.session ? 1 : 0;
        data[1] = s.write.open ? 1 : 0;
        data[2] = t < s.write.busyUntil ? 1 : 0;
        data[3] = s.read.open ? 1 : 0;
        put16(data + 4, s.selected);
        transferred = 6;
        return Status::Ok;
    case 49: // begin session
        if (in || s.session)
            return Status::Stall;
        s.session = true;
        s.selected = 0;
        holdCpu();
        return Status::Ok;
    case 50: // end session
        if (in)
            return Status::Stall;
        if (s.session) {
            s.session = false;
            s.write = State::Write{false, 0, 0, {}, s.write.busyUntil};
            s.read = State::Read();
            startCpu();
        }
        return Status::Ok;
    case 51: // number of EEPROMs
        if (!in || setup.wLength < 2)
            return Status::Stall;
        put16(data, static_cast<uint16_t>(s.eeproms.size()));
        transferred = 2;
        return Status::Ok;
    default:
        break;
    }
    // The rest needs an open session and an idle EEPROM.
    if (!s.session)
        return Status::Stall;
    const bool transferOpen = s.write.open || s.read.open;
    const EepromGeometry geometry = s.config.eeproms[s.selected];
    const uint64_t sectors = geometry.sectorSize ? geometry.size / geometry.sectorSize : 0;
    const uint64_t pages = geometry.pageSize ? geometry.size / geometry.pageSize : 0;
    switch (setup.bRequest) {
    case 52: // select
        if (in || setup.wValue >= s.eeproms.size() || transferOpen || s.erase.active)
            return Status::Stall;
        s.selected = setup.wValue;
        return Status::Ok;
    case 53: // information
        if (!in || setup.wLength < 16)
            return Status::Stall;
        put64(data, geometry.size);
        put32(data + 8, geometry.sectorSize);
        put32(data + 12, geometry.pageSize);
        transferred = 16;
        return Status::Ok;
    case 54: // full erase
    case 55: { // sector erase
        if (in || transferOpen || s.erase.active || t < s.write.busyUntil)
            return Status::Stall;
        uint32_t first = 0;
        uint32_t count = static_cast<uint32_t>(sectors);
        if (setup.bRequest == 55) {
            if (setup.wLength != 8)
                return Status::Stall;
            first = le32(data);
            count = le32(data + 4);
            if (static_cast<uint64_t>(first) + count > sectors)
                return Status::Stall;
        }
        s.erase = State::Erase();
        s.erase.active = count > 0;
        s.erase.fullChip = setup.bRequest == 54;
        s.erase.eeprom = s.selected;
        s.erase.first = first;
        s.erase.count = count;
        s.erase.start = t;
        s.erase.perSector = scaled(s.config.timing.sectorEraseMs);
        advanceErase();
        return Status::Ok;
    }
    case 56: { // erase progress
        if (!in || setup.wLength < 15)
            return Status::Stall;
        const uint32_t remaining = s.erase.active ? s.erase.count - s.erase.applied : 0;
        put32(data, s.erase.first);
        put32(data + 4, s.erase.count);
        put32(data + 8, s.erase.first + s.erase.applied);
        put16(data + 12, static_cast<uint16_t>(std::min<uint32_t>(remaining, 0xFFFF)));
        // A chip erase runs as one command: no per-sector count while it runs.
        data[14] = s.erase.fullChip ? 0 : 1;
        transferred = 15;
        return Status::Ok;
    }
    case 57:   // start write
    case 58: { // start read
        if (in || setup.wLength != 4 || transferOpen || s.erase.active)
            return Status::Stall;
        const uint32_t page = le32(data);
        if (page >= pages)
            return Status::Stall;
        if (setup.bRequest == 57) {
            s.write.open = true;
            s.write.eeprom = s.selected;
            s.write.cursor = static_cast<uint64_t>(page) * geometry.pageSize;
            s.write.page.clear();
        } else {
            s.read.open = true;
            s.read.eeprom = s.selected;
            s.read.cursor = static_cast<uint64_t>(page) * geometry.pageSize;
        }
        return Status::Ok;
    }
    case 59: // finish read
        if (in || !s.read.open)
            return Status::Stall;
        s.read.open = false;
        return Status::Ok;
    default:
        return Status::Stall;
    }
}

void SimulatedPixavon::advanceErase()
{
    State& s = *state;
    if (!s.erase.active)
        return;
    uint32_t done = s.erase.count;
    if (s.erase.perSector.count() > 0) {
        const auto elapsed = now() - s.erase.start;
        done = static_cast<uint32_t>(std::min<int64_t>(s.erase.count, elapsed / s.erase.perSector));
    }
    const uint32_t sectorSize = s.config.eeproms[s.erase.eeprom].sectorSize;
    std::vector<uint8_t>& bytes = s.eeproms[s.erase.eeprom];
    for (uint32_t i = s.erase.applied; i < done; ++i) {
        const uint64_t at = static_cast<uint64_t>(s.erase.first + i) * sectorSize;
        std::fill(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + sectorSize), 0xFF);
    }
    s.erase.applied = done;
    if (done == s.erase.count)
        s.erase.active = false;
}

void SimulatedPixavon::programBytes(uint64_t address, const uint8_t* data, uint32_t length)
{
    State& s = *state;
    std::vector<uint8_t>& bytes = s.eeproms[s.write.eeprom];
    for (uint32_t i = 0; i < length; ++i)
        bytes[address + i] &= data[i];
    const Duration t = now();
    s.write.busyUntil = std::max(s.write.busyUntil, t) + scaled(s.config.timing.pageProgramMs);
}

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

Status SimulatedPixavon::bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& done,
                                 uint32_t timeoutMs)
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
    {
        std::lock_guard<std::mutex> lock(mutex);
        wait = state->write.busyUntil - now();
        transferTime = Duration(static_cast<int64_t>(length / state->config.timing.busBytesPerSecond *
                                                     state->config.timing.scale * 1.0e9));
    }
    // The device buffers one transfer while it programs the last: data and programming overlap.
    if (wait > std::chrono::milliseconds(timeoutMs))
        wait = std::chrono::milliseconds(timeoutMs);
    time()->sleep(std::max(wait, transferTime));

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
            length = 0;
        }
        uint32_t allowed = length;
        vanish = !takeUnplugBudget(length, allowed);
        const uint32_t pageSize = s.config.eeproms[s.write.eeprom].pageSize;
        const uint64_t size = s.eeproms[s.write.eeprom].size();
        for (uint32_t i = 0; i < allowed; ++i) {
            if (s.write.cursor + s.write.page.size() >= size) {
                haltEndpoint(endpoint);
                status = Status::Stall;
                break;
            }
            s.write.page.push_back(data[i]);
            ++done;
            if (s.write.page.size() == pageSize) {
                programBytes(s.write.cursor, s.write.page.data(), pageSize);
                s.write.cursor += pageSize;
                s.write.page.clear();
            }
        }
        const bool shortPacket = length == 0 || (packet && length % packet != 0);
        if (status == Status::Ok && !vanish && shortPacket) {
            if (!s.write.page.empty()) {
                // The transfer ended inside a page: program what came.
                programBytes(s.write.cursor, s.write.page.data(), static_cast<uint32_t>(s.write.page.size()));
                s.write.cursor += pageSize;
                s.write.page.clear();
            } else if (length == 0) {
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

Status SimulatedPixavon::bulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                                uint32_t timeoutMs)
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
        if (!dataInEndpoint(endpoint) || !s.read.open) {
            noData = true;
        } else {
            const std::vector<uint8_t>& bytes = s.eeproms[s.read.eeprom];
            const uint64_t available = s.read.cursor < bytes.size() ? bytes.size() - s.read.cursor : 0;
            uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(length, available));
            uint32_t allowed = wanted;
            vanish = !takeUnplugBudget(wanted, allowed);
            if (allowed)
                std::memcpy(data, &bytes[s.read.cursor], allowed);
            s.read.cursor += allowed;
            received = allowed;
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

// ---- registers, CPU and mailbox -------------------------------------------------------------

Status SimulatedPixavon::registerRead(uint16_t offset, uint8_t* data, uint16_t length)
{
    State& s = *state;
    if (s.registerPage != 0) {
        auto it = s.otherPages.find(s.registerPage);
        for (uint32_t i = 0; i < length; ++i)
            data[i] = it == s.otherPages.end() ? 0 : it->second[offset + i];
        return Status::Ok;
    }
    updateMailbox();
    const bool ready = cpuReadyLocked();
    uint8_t dataRegister[4];
    put32(dataRegister, s.mailboxBusy ? (kBusyBit | (s.mailboxData & ~kBusyBit)) : s.mailboxData);
    const uint8_t readyRegister[4] = {static_cast<uint8_t>(ready ? 0xA5 : 0x00), 0x5A, 0x01, 0x00};
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = offset + i;
        if (at >= kDataRegister && at < kDataRegister + 4u)
            data[i] = dataRegister[at - kDataRegister];
        else if (at >= kReadyRegister && at < kReadyRegister + 4u)
            data[i] = readyRegister[at - kReadyRegister];
        else
            data[i] = s.page0[at];
    }
    return Status::Ok;
}

Status SimulatedPixavon::registerWrite(uint16_t offset, const uint8_t* data, uint16_t length)
{
    State& s = *state;
    if (s.registerPage != 0) {
        auto& page = s.otherPages[s.registerPage];
        if (page.empty())
            page.assign(0x10000, 0);
        std::memcpy(&page[offset], data, length);
        return Status::Ok;
    }
    updateMailbox();
    bool command = false;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t at = offset + i;
        if (at >= kReadyRegister && at < kReadyRegister + 4u)
            continue; // read-only
        if (at >= kDataRegister && at < kDataRegister + 4u) {
            const uint32_t shift = 8 * (at - kDataRegister);
            s.mailboxData = (s.mailboxData & ~(0xFFu << shift)) | static_cast<uint32_t>(data[i]) << shift;
            continue;
        }
        s.page0[at] = data[i];
        if (at >= kCommandRegister && at < kCommandRegister + 4u)
            command = true;
    }
    if (command)
        runMailboxCommand(le32(&s.page0[kCommandRegister]));
    return Status::Ok;
}

void SimulatedPixavon::runMailboxCommand(uint32_t command)
{
    State& s = *state;
    const uint32_t access = command >> 30;
    const uint32_t address = command & 0x3FFFFFFF;
    const uint32_t value = s.mailboxData;
    s.mailboxBusy = true;
    s.answerPending = false;
    if (!cpuReadyLocked() || s.cpuMode == CpuMode::Silent)
        return;
    loadCpuVersions();
    bool known = false;
    uint32_t result = 0;
    double delayMs = s.config.timing.mailboxAnswerMs;
    if (access == 1 && address == 0) {
        known = true;
        result = s.config.mailboxProtocolVersion;
    } else if (access == 3 && address == 5) {
        known = true;
        switch (value) {
        case 1:
            result = s.cpuVersion >> 16;
            break;
        case 2:
            result = s.cpuVersion & 0xFFFF;
            break;
        case 3:
            result = s.fpgaVersion;
            break;
        case 4:
            // Only a stamped constants area carries the release.
            known = s.releaseValid;
            result = s.releaseVersion;
            break;
        default:
            known = false;
        }
    } else if (access == 2 && address == 19) {
        known = true;
        result = 0;
        delayMs = s.config.timing.factoryResetMs;
    }
    if (!known)
        return; // the CPU ignores what it does not understand: busy for ever
    const Duration delay = s.cpuMode == CpuMode::Slow
                               ? Duration(static_cast<int64_t>(s.slowMailboxMs * 1.0e6))
                               : scaled(delayMs);
    s.answerPending = true;
    s.answer = result & ~kBusyBit;
    s.answerAt = now() + delay;
    updateMailbox();
}

void SimulatedPixavon::updateMailbox()
{
    State& s = *state;
    if (s.answerPending && now() >= s.answerAt) {
        s.answerPending = false;
        s.mailboxBusy = false;
        s.mailboxData = s.answer;
    }
}

void SimulatedPixavon::startCpu()
{
    State& s = *state;
    s.cpuRunning = !s.bootloader;
    s.cpuReadyAt = now() + scaled(s.config.timing.cpuBootMs);
    s.versionsLoaded = false;
    s.mailboxBusy = false;
    s.answerPending = false;
    s.mailboxData = 0;
}

void SimulatedPixavon::holdCpu()
{
    State& s = *state;
    s.cpuRunning = false;
    s.answerPending = false;
}

bool SimulatedPixavon::cpuReadyLocked()
{
    State& s = *state;
    if (!s.cpuRunning || s.cpuMode == CpuMode::NotReady || now() < s.cpuReadyAt)
        return false;
    loadCpuVersions();
    // Without a processor image there is nothing to run.
    return s.cpuImageFound;
}

// What the CPU learns at start: its own checksum, the Sonix header version, the release.
void SimulatedPixavon::loadCpuVersions()
{
    State& s = *state;
    if (s.versionsLoaded)
        return;
    s.versionsLoaded = true;
    const std::vector<uint8_t>& e = s.eeproms.front();
    s.fpgaVersion = e.size() >= 4 ? static_cast<uint32_t>(e[2] << 8 | e[3]) : 0;
    s.cpuImageFound = false;
    if (e.size() > DF::kConstantsAddress) {
        const auto begin = e.begin() + DF::kCpuAddress;
        const auto end = e.begin() + DF::kConstantsAddress;
        const auto at = std::search(begin, end, std::boyer_moore_horspool_searcher(
                                                    DF::kChecksumMarker, DF::kChecksumMarker + DF::kChecksumMarkerLength));
        if (at != end && end - at >= static_cast<long>(DF::kChecksumMarkerLength + 4)) {
            const uint8_t* p = &*at + DF::kChecksumMarkerLength;
            s.cpuVersion = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                           static_cast<uint32_t>(p[2]) << 8 | p[3];
            s.cpuImageFound = true;
        }
        const uint8_t* constants = &e[DF::kConstantsAddress];
        s.releaseValid = le32(constants) != 0xFFFFFFFFu;
        s.releaseVersion = le32(constants + 4);
    }
}

// ---- power ----------------------------------------------------------------------------------

void SimulatedPixavon::powerOn()
{
    SimulatedUsbDevice::powerOn();
    std::lock_guard<std::mutex> lock(mutex);
    State& s = *state;
    s.bootloader = s.bootToBootloader || !s.appValid;
    s.bootToBootloader = false;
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

// ---- control API ----------------------------------------------------------------------------

SimulatedPixavon::Uuid SimulatedPixavon::uuid() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state->uuid;
}

std::u16string SimulatedPixavon::serialNumber() const
{
    const DF::Serial serial = DF::serialFromUuid(uuid());
    return std::u16string(serial.begin(), serial.end());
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
    if (eeprom < 0 || eeprom >= static_cast<int>(state->eeproms.size()))
        return EepromGeometry{0, 0, 0};
    return state->config.eeproms[eeprom];
}

std::vector<uint8_t> SimulatedPixavon::eepromContents(int eeprom) const
{
    std::lock_guard<std::mutex> lock(mutex);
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
    const uint64_t end = std::min<uint64_t>(bytes.size(), address + length);
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(address), bytes.begin() + static_cast<long>(end));
}

bool SimulatedPixavon::writeEepromBytes(int eeprom, uint64_t address, const std::vector<uint8_t>& data)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (eeprom < 0 || eeprom >= static_cast<int>(state->eeproms.size()))
        return false;
    std::vector<uint8_t>& bytes = state->eeproms[eeprom];
    if (address > bytes.size() || data.size() > bytes.size() - address)
        return false;
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(address));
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
    const std::vector<uint8_t> bytes = eepromContents(eeprom);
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
}

void SimulatedPixavon::setTimingScale(double scale)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->config.timing.scale = scale < 0 ? 0 : scale;
}

void SimulatedPixavon::failRequest(uint8_t code, int nth, int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->failures[code] = State::RequestFault{std::max(0, nth - 1), std::max(1, count)};
}

void SimulatedPixavon::unplugAtRequest(uint8_t code, int nth)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->unplugAt[code] = std::max(0, nth - 1);
}

void SimulatedPixavon::unplugAfterBulkBytes(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->unplugArmed = true;
    state->unplugBudget = bytes;
}

void SimulatedPixavon::stallPipe(uint8_t endpoint)
{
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
    for (auto* list : {&state->config.applicationEndpoints, &state->config.bootloaderEndpoints}) {
        for (EndpointDescriptor& e : *list) {
            if (e.address == endpoint)
                e.maxPacketSize = maxPacketSize;
        }
    }
}

void SimulatedPixavon::clearFaults()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        state->failures.clear();
        state->unplugAt.clear();
        state->unplugArmed = false;
        state->uuidFails = false;
        state->cpuMode = CpuMode::Normal;
    }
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

void SimulatedPixavon::log(LogEntry entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    state->log.push_back(std::move(entry));
    if (state->log.size() > kLogLimit)
        state->log.pop_front();
}

} // namespace OVD::Sim
