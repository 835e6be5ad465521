/*
 * Builds 32-bit register access on the base class's byte transfers, and a mailbox exchange on top
 * of that. An exchange loads the data register if it carries a value, writes the command register,
 * then polls the data register until the busy bit clears. Protocol version and factory reset are
 * such exchanges. One mutex keeps exchanges apart, while the model name and the protocol version
 * are kept in atomics after the first useful answer or attempt.
 */
#include "pixavonxmegausbdevice.h"

#include "bytes_p.h"
#include "clock.h"
#include "pixavonusbids.h"

namespace OVD::USB {

XmegaUSBDevice* PixavonXmegaUSBDevice::createInstance(IUSBDevice* device)
{
    XmegaUSBDevice::Setup setup;
    return createInstance(device, setup);
}

XmegaUSBDevice* PixavonXmegaUSBDevice::createInstance(IUSBDevice* device, XmegaUSBDevice::Setup& setup)
{
    auto* created = new PixavonXmegaUSBDevice(device);
    // After a failed setup the new object is dropped through its reference count, as its
    // destructor is protected; the caller gets null and reads the reason from `setup`.
    if (!created->doDeviceSetup(setup)) {
        created->release();
        return nullptr;
    }
    return created;
}

PixavonXmegaUSBDevice::PixavonXmegaUSBDevice(IUSBDevice* device) : XmegaUSBDevice(device) {}

PixavonXmegaUSBDevice::~PixavonXmegaUSBDevice() = default;

bool PixavonXmegaUSBDevice::isCPUReady()
{
    uint8_t bytes[4] = {};
    return readRegisters(kCpuReadyRegister, sizeof bytes, bytes) && bytes[0] == kCpuReadyValue;
}

const char* PixavonXmegaUSBDevice::modelName()
{
    // Only a recognised product is cached. A failed id query or another product leaves the cache
    // null, so the next call asks the device again.
    if (const char* cached = cachedModelName.load())
        return cached;
    uint16_t product = 0;
    if (!getProductId(product))
        return "Unknown model";
    if (product == kPixavonProductId) {
        cachedModelName.store("Pixavon");
        return "Pixavon";
    }
    return "Unknown Model";
}

uint32_t PixavonXmegaUSBDevice::protocolVersion()
{
    // 0xFFFFFFFF marks a version not yet asked for, and 0 is stored when the processor gave no
    // answer.
    const uint32_t cached = cachedProtocolVersion.load();
    if (cached != 0xFFFFFFFF)
        return cached;
    // A processor that did not answer is not asked again by this object: every question would
    // wait out the whole timeout once more. The device is asked anew when it re-enumerates,
    // which makes a new object.
    uint32_t answer = 0;
    if (!readMailbox(MBoxProtocolVersion, &answer, kVersionTimeoutMs))
        answer = 0;
    cachedProtocolVersion.store(answer);
    return answer;
}

// Both directions give the same little-endian value and differ only in transfers: one of four
// bytes, or four of one byte from address + 3 down to address. On failure `*value` is left
// unchanged.
bool PixavonXmegaUSBDevice::readRegister32(uint32_t address, uint32_t* value, Direction direction)
{
    if (!value)
        return false;
    if (direction == WholeWord) {
        uint8_t bytes[4];
        if (!readRegisters(address, 4, bytes))
            return false;
        *value = Bytes::le32(bytes);
        return true;
    }
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i) {
        uint8_t byte = 0;
        if (!readRegisters(address + static_cast<uint32_t>(i), 1, &byte))
            return false;
        // Byte i lands at bit 8 * i: 0x80 read at address + 3 and 0x11 at address + 0 make
        // 0x80000011.
        word |= static_cast<uint32_t>(byte) << (8 * i);
    }
    *value = word;
    return true;
}

bool PixavonXmegaUSBDevice::writeRegister32(uint32_t address, uint32_t value, Direction direction)
{
    if (direction == WholeWord) {
        uint8_t bytes[4];
        Bytes::putLe32(bytes, value);
        return writeRegisters(address, 4, bytes);
    }
    // The byte at the lowest address goes out last. A failure part way leaves the higher bytes
    // already written.
    for (int i = 3; i >= 0; --i) {
        const auto byte = static_cast<uint8_t>(value >> (8 * i));
        if (!writeRegisters(address + static_cast<uint32_t>(i), 1, &byte))
            return false;
    }
    return true;
}

bool PixavonXmegaUSBDevice::accessMailbox(MBoxAddress address, MBoxAccess access, uint32_t value, uint32_t* answer,
                                          uint32_t timeoutMs)
{
    // Held for the whole exchange, sleeps included, because all callers share one command and one
    // data register. A second caller may therefore wait out the first one's timeout before its own
    // begins.
    std::lock_guard<std::mutex> lock(mailboxLock);
    // MBoxPost (3) contains the MBoxWrite bit (2), so both load the value, and do so before the
    // command that refers to it. MBoxRead (1) leaves the data register alone.
    if ((access & MBoxWrite) && !writeRegister32(kMailboxDataRegister, value, WholeWord))
        return false;
    // The access kind takes the top two bits and the address the lower 30: a write to address 19
    // becomes 0x80000013.
    const uint32_t command = static_cast<uint32_t>(access) << 30 | (static_cast<uint32_t>(address) & 0x3FFFFFFF);
    const bool sent = writeRegister32(kMailboxCommandRegister, command, WholeWord);
    // A timeout below one poll interval still sends the command but returns false without looking
    // for an answer.
    if (timeoutMs < kMailboxPollMs || !sent)
        return false;
    // 2000 ms gives 20 polls with 19 sleeps of 100 ms between them; the time of the transfers
    // comes on top. A failed read uses up a poll just as a busy answer does.
    const uint32_t polls = timeoutMs / kMailboxPollMs;
    for (uint32_t poll = 1; poll <= polls; ++poll) {
        uint32_t data = 0;
        // Most significant byte first: the busy bit is read before the result bytes.
        if (readRegister32(kMailboxDataRegister, &data, MostSignificantFirst) && !(data & kMailboxBusyBit)) {
            // The busy bit is not part of the result, so an answer carries at most 31 bits.
            if (answer)
                *answer = data & ~kMailboxBusyBit;
            return true;
        }
        if (poll < polls)
            Clock::sleepMs(kMailboxPollMs);
    }
    return false;
}

bool PixavonXmegaUSBDevice::readMailbox(MBoxAddress address, uint32_t* answer, uint32_t timeoutMs)
{
    return accessMailbox(address, MBoxRead, 0, answer, timeoutMs);
}

bool PixavonXmegaUSBDevice::writeMailbox(MBoxAddress address, uint32_t value, uint32_t timeoutMs)
{
    return accessMailbox(address, MBoxWrite, value, nullptr, timeoutMs);
}

bool PixavonXmegaUSBDevice::postMailbox(MBoxAddress address, uint32_t value, uint32_t* answer, uint32_t timeoutMs)
{
    return accessMailbox(address, MBoxPost, value, answer, timeoutMs);
}

bool PixavonXmegaUSBDevice::factoryReset()
{
    return writeMailbox(MBoxFactoryReset, 0, kFactoryResetTimeoutMs);
}

} // namespace OVD::USB
