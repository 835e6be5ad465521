/*
 * Models the CPU as the host sees it, through a window of 64 KB register pages. Page 0 holds the
 * mailbox and the ready bytes, while other pages are plain memory. Writing the command register
 * starts a mailbox command, whose answer appears in the data register once its delay has passed;
 * that is checked against the clock on each access, not by a timer. Starting the CPU clears the
 * mailbox and makes it read the first EEPROM again when it is next found ready.
 */
#include "simulatedpixavon.h"

#include "demofirmware.h"
#include "pixavonrequest.h"
#include "simulatedpixavonstate_p.h"

#include <algorithm>
#include <cstring>
#include <functional>

// CPU registers and mailbox: the paged register window, the CPU's ready byte, start and hold,
// what it reads from the EEPROM at start, and the mailbox commands it answers.

namespace OVD::Sim {

using namespace PixavonBytes;

namespace DF = OVD::Pixavon::DemoFirmware;

namespace {

// Set in the data register while a command has no answer, which leaves 31 bits for the answer
// itself.
constexpr uint32_t kBusyBit = 0x80000000u;
constexpr uint16_t kCommandRegister = 0x30;
constexpr uint16_t kDataRegister = 0x34;
constexpr uint16_t kReadyRegister = 0x40;

} // namespace

Status SimulatedPixavon::selectRegisterPage(const SetupPacket& setup)
{
    if (setup.bmRequestType != 0x41 || setup.wLength)
        return Status::Stall;
    state->registerPage = setup.wValue;
    return Status::Ok;
}

Status SimulatedPixavon::writeRegisters(const SetupPacket& setup, const uint8_t* data)
{
    // The sum is an int and can't wrap: offset 0xFFFC with 4 bytes just fits, with 8 it stalls.
    if (setup.bmRequestType != 0x41 || setup.wValue + setup.wLength > 0x10000)
        return Status::Stall;
    return registerWrite(setup.wValue, data, setup.wLength);
}

Status SimulatedPixavon::readRegisters(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    if (setup.bmRequestType != 0xC1 || setup.wValue + setup.wLength > 0x10000)
        return Status::Stall;
    transferred = setup.wLength;
    return registerRead(setup.wValue, data, setup.wLength);
}

Status SimulatedPixavon::registerRead(uint16_t offset, uint8_t* data, uint16_t length)
{
    State& s = *state;
    if (s.registerPage != 0) {
        auto it = s.otherPages.find(s.registerPage);
        // A page never written reads as zeros and is not created by reading it.
        for (uint32_t i = 0; i < length; ++i)
            data[i] = it == s.otherPages.end() ? 0 : it->second[offset + i];
        return Status::Ok;
    }
    // Lets an answer that has come due show up in this very read.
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
            // The register is little-endian, so a byte at 0x36 lands at shift 16. Bytes not
            // written keep their value.
            const uint32_t shift = 8 * (at - kDataRegister);
            s.mailboxData = (s.mailboxData & ~(0xFFu << shift)) | static_cast<uint32_t>(data[i]) << shift;
            continue;
        }
        s.page0[at] = data[i];
        if (at >= kCommandRegister && at < kCommandRegister + 4u)
            command = true;
    }
    // Runs after the loop because the data register lies above the command register: one write
    // covering both must store its data before the command uses it.
    if (command)
        runMailboxCommand(le32(&s.page0[kCommandRegister]));
    return Status::Ok;
}

// The top two bits are the access and the other 30 the address, so 0xC0000005 is access 3 at
// address 5. The mailbox turns busy first, and each early return leaves it so with no answer on
// the way.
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
            // Versions are handed out in halves to fit the answer: 0x01020304 gives 0x0102 here
            // and 0x0304 for the next value.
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
    // The slow delay is taken in real milliseconds, without the time scale that the normal delays
    // go through.
    const Duration delay = s.cpuMode == CpuMode::Slow
                               ? Duration(static_cast<int64_t>(s.slowMailboxMs * 1.0e6))
                               : scaled(delayMs);
    s.answerPending = true;
    s.answer = result & ~kBusyBit;
    s.answerAt = now() + delay;
    // With a delay of zero the answer is there at once.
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

// In bootloader mode the CPU stays stopped, though the mailbox is still cleared.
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

// Drops a pending answer, so a command caught by the hold is not answered later.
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
    // Done only once the boot time is over, so the CPU sees the EEPROM as it is then.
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
    // Bytes 2 and 3 with the high byte first: 0x12, 0x34 gives 0x1234.
    s.fpgaVersion = e.size() >= 4 ? static_cast<uint32_t>(e[2] << 8 | e[3]) : 0;
    s.cpuImageFound = false;
    if (e.size() > DF::kConstantsAddress) {
        const auto begin = e.begin() + DF::kCpuAddress;
        const auto end = e.begin() + DF::kConstantsAddress;
        // Searches only between the CPU image and the constants. The version is the four bytes
        // after the marker, high byte first.
        const auto at = std::search(begin, end, std::boyer_moore_horspool_searcher(
                                                    DF::kChecksumMarker, DF::kChecksumMarker + DF::kChecksumMarkerLength));
        if (at != end && end - at >= static_cast<long>(DF::kChecksumMarkerLength + 4)) {
            const uint8_t* p = &*at + DF::kChecksumMarkerLength;
            s.cpuVersion = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                           static_cast<uint32_t>(p[2]) << 8 | p[3];
            s.cpuImageFound = true;
        }
        const uint8_t* constants = &e[DF::kConstantsAddress];
        // Erased flash reads as all ones, so an unwritten constants area counts as having no
        // release, and the mailbox leaves that question unanswered.
        s.releaseValid = le32(constants) != 0xFFFFFFFFu;
        s.releaseVersion = le32(constants + 4);
    }
}

} // namespace OVD::Sim
