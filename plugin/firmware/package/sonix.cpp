/*
 * Checks and rewrites the configuration block that starts at kConfigOffset in the image. The image
 * functions test the length and pass the block on to the block functions, whose offsets are taken
 * relative to its start.
 */
#include "sonix.h"

#include "sonixcrc16.h"

#include <cstdio>
#include <cstring>

namespace OVD::Pixavon::FirmwareUpdate {

void Sonix::serialFromUUIDBytes(const uint8_t uuid[16], uint16_t serial[kSerialCharacters])
{
    auto word = [uuid](int index) {
        const uint8_t* p = uuid + 4 * index;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    };
    // Two 32-bit numbers of at most ten digits, zero-padded, give exactly 20 characters and the
    // terminator. Only the first 8 identifier bytes count: 01 00 00 00 02 00 00 00 gives
    // 00000000010000000002.
    char text[kSerialCharacters + 1];
    std::snprintf(text, sizeof text, "%010u%010u", word(0), word(1));
    for (uint32_t i = 0; i < kSerialCharacters; ++i)
        serial[i] = static_cast<uint8_t>(text[i]);
}

bool Sonix::verifyFirmware(const uint8_t* image, uint32_t length, uint32_t* storedCrc, uint32_t* computedCrc)
{
    if (!image || length < kMinimumImageLength)
        return false;
    return verifyBlock(image + kConfigOffset, storedCrc, computedCrc);
}

bool Sonix::verifyBlock(const uint8_t* block, uint32_t* storedCrc, uint32_t* computedCrc)
{
    uint16_t crc = 0;
    SonixCRC16(&crc, block, kSonixCrcBlockLength);
    const uint32_t crcAt = kCrcOffset - kConfigOffset;
    // The CRC is stored high byte first at block offset 0xC14, beyond the 1536 bytes it covers, so
    // writing it does not change its own value.
    const uint32_t stored = static_cast<uint32_t>(block[crcAt]) << 8 | block[crcAt + 1];
    if (storedCrc)
        *storedCrc = stored;
    if (computedCrc)
        *computedCrc = crc;
    return stored == crc;
}

bool Sonix::patchFirmware(uint8_t* image, uint32_t length, const uint16_t* serial)
{
    if (!image || !serial || length < kMinimumImageLength)
        return false;
    patchBlock(image + kConfigOffset, serial);
    return true;
}

void Sonix::patchBlock(uint8_t* block, const uint16_t* serial)
{
    uint8_t* text = block + (kSerialOffset - kConfigOffset);
    // Clearing all 40 bytes keeps the tail of a longer, earlier serial from remaining.
    std::memset(text, 0, 2 * kSerialCharacters);
    uint32_t count = 0;
    while (count < kSerialCharacters && serial[count] != 0) {
        text[2 * count] = static_cast<uint8_t>(serial[count]);
        text[2 * count + 1] = static_cast<uint8_t>(serial[count] >> 8);
        ++count;
    }
    // The length counts the two bytes ahead of the text as well: 20 characters give 42.
    block[kSerialLengthOffset - kConfigOffset] = static_cast<uint8_t>(2 * count + 2);
    // The serial and its length lie inside the covered bytes, so the CRC has to be computed after
    // both are written.
    uint16_t crc = 0;
    SonixCRC16(&crc, block, kSonixCrcBlockLength);
    block[kCrcOffset - kConfigOffset] = static_cast<uint8_t>(crc >> 8);
    block[kCrcOffset - kConfigOffset + 1] = static_cast<uint8_t>(crc);
}

} // namespace OVD::Pixavon::FirmwareUpdate
