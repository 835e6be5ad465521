#pragma once
// The simulated Pixavon's state and the byte helpers its parts share (simulatedpixavon.cpp,
// simulatedpixavoneeprom.cpp, simulatedpixavonregisters.cpp, simulatedpixavoncontrol.cpp).

#include "simulatedpixavon.h"

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace OVD::Sim {

namespace PixavonBytes {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

} // namespace PixavonBytes

// One corrupted byte in a later bulk transfer.
struct BitFlip {
    int skip = -1; // data transfers to let through first; negative: none armed
    uint32_t offset = 0;
    uint8_t mask = 0;
};

// The offset to corrupt in a transfer of `length` bytes when the armed flip is for this one
// (only transfers that carry data count), or -1.
inline int64_t takeBitFlip(BitFlip& flip, uint32_t length)
{
    if (flip.skip < 0 || length == 0)
        return -1;
    if (flip.skip > 0) {
        --flip.skip;
        return -1;
    }
    flip.skip = -1;
    return flip.offset < length ? flip.offset : length - 1;
}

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
    bool transferOpen() const { return write.open || read.open; }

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
    std::map<uint8_t, int> timeoutAt; // requests to let through before one times out
    struct ShortReply {
        int skip = 0;
        uint32_t bytes = 0;
    };
    std::map<uint8_t, ShortReply> shortReplies;
    uint32_t bulkOutMissing = 0;
    BitFlip outFlip;
    BitFlip inFlip;
    struct StuckBits {
        int eeprom = 0;
        uint64_t address = 0;
        uint8_t mask = 0;
    };
    std::vector<StuckBits> stuck;
    bool programmingIgnored = false;
    int eraseSectorLimit = -1;
    bool eraseNeverEnds = false;
    uint32_t eraseQuestions = 0; // progress questions answered while it never ends
    bool unplugArmed = false;
    uint64_t unplugBudget = 0;
    bool uuidFails = false;

    std::deque<LogEntry> log;

    // The link's frame schedule, when the timing runs in frames.
    UsbLinkTiming link;
};

// The frame schedule of a timing, or none when it keeps the flat rates.
inline UsbLinkTiming makeLink(const SimulatedPixavon::Timing& timing)
{
    const double ns = timing.frameMs * timing.scale * 1.0e6;
    return ns > 0 ? UsbLinkTiming(TimeSource::Duration(static_cast<int64_t>(ns)), timing.bulkPacketsPerFrame)
                  : UsbLinkTiming();
}

} // namespace OVD::Sim
