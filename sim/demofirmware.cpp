/*
 * Builds firmware images from fixed seeds and lays them into an EEPROM image that carries one
 * device's serial. makeFirmwareSet generates the three parts of a release, and firmwareSet keeps
 * one copy of each release for the life of the process. makeEeprom takes such a copy, derives the
 * serial from the identifier and lets layOutInEeprom place the parts and patch the serial. The
 * kept sets are const and hold the placeholder serial, so patching happens in the EEPROM image. A
 * change to the configuration block has to be followed by a new CRC, as patchSerial does.
 */
#include "demofirmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace OVD::Pixavon::DemoFirmware {

namespace {

// Small deterministic generator so that every build makes byte-identical images.
class XorShift {
public:
    // A state of zero would stay zero through the shifts and XORs below, so a zero seed is
    // replaced.
    explicit XorShift(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    void fill(uint8_t* out, size_t length)
    {
        // Each byte costs one generator step, so adding, removing or reordering calls changes all
        // the content generated after that point.
        for (size_t i = 0; i < length; ++i)
            out[i] = static_cast<uint8_t>(next() >> 24);
    }

private:
    uint32_t state;
};

void putBigEndian32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

void putLittleEndian32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

// Code-like content: random instruction bytes with runs of erased flash between blocks.
void fillCode(std::vector<uint8_t>& image, size_t from, size_t to, XorShift& random)
{
    size_t at = from;
    while (at < to) {
        // Blocks are 2048 to 8191 bytes and gaps 0 to 511, each clipped to what is left. A block
        // is at least one byte long here, so the loop moves on even when the gap is empty.
        const size_t block = std::min<size_t>(to - at, 2048 + (random.next() % 6144));
        random.fill(image.data() + at, block);
        at += block;
        const size_t gap = std::min<size_t>(to - at, random.next() % 512);
        std::fill(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + gap), 0xFF);
        at += gap;
    }
}

std::vector<uint8_t> makeSonix(uint16_t version, uint32_t seed)
{
    std::vector<uint8_t> image(kSonixImageLength, 0xFF);
    XorShift random(seed);
    // Boot header: signature, header version (big-endian), image length.
    image[0] = 0x5A;
    image[1] = 0xC3;
    image[2] = static_cast<uint8_t>(version >> 8);
    image[3] = static_cast<uint8_t>(version);
    // The length 0x811000 is stored as the bytes 00 81 10 00.
    putBigEndian32(&image[4], kSonixImageLength);
    // The controller firmware proper, then erased flash up to the configuration block.
    fillCode(image, 0x100, 0x180000, random);

    uint8_t* block = &image[kSonixConfigOffset];
    std::fill(block, block + kSonixConfigLength, 0x00);
    // Device descriptor-like bytes at the start of the block.
    const uint8_t deviceDescriptor[] = {0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40,
                                        0x7C, 0x2A, 0xE6, 0x5E, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
    // Bytes 8 to 11 are kVendorId and kProductId, low byte first. They are literals here, so a
    // change to those constants must be repeated in the array.
    std::memcpy(block, deviceDescriptor, sizeof deviceDescriptor);
    // Fills 0x20 to 0x9F of the block, which stays clear of the serial descriptor at 0xC0.
    random.fill(block + 0x20, 0x80);
    // Serial-number string descriptor: placeholder of twenty '0' characters.
    block[kSonixSerialLengthOffset - kSonixConfigOffset] = 42;
    // The 42 above is this two-byte descriptor header plus twenty UTF-16 characters of two bytes
    // each.
    block[kSonixSerialLengthOffset - kSonixConfigOffset + 1] = 0x03;
    // Only the low byte of each character is written; the high byte keeps the zero from the fill
    // above.
    for (int i = 0; i < 20; ++i)
        block[kSonixSerialOffset - kSonixConfigOffset + 2 * i] = '0';
    random.fill(block + 0x100, 0x400);
    // Has to follow the last write to the block. The CRC is stored at 0x810C14, past the block's
    // end at 0x810600, so it does not cover itself.
    const uint16_t crc = configurationCrc(block);
    image[kSonixCrcOffset] = static_cast<uint8_t>(crc >> 8);
    image[kSonixCrcOffset + 1] = static_cast<uint8_t>(crc);
    return image;
}

std::vector<uint8_t> makeCpu(uint32_t checksum, uint32_t checksumOffset, size_t length, uint32_t seed)
{
    std::vector<uint8_t> image(length, 0xFF);
    XorShift random(seed);
    fillCode(image, 0, length, random);
    // Version block: the marker, then the checksum.
    const size_t markerAt = checksumOffset - kChecksumMarkerLength;
    // Overwrites generated code. With the checksum at 0x20E and a marker of 24 characters, the
    // marker starts at 0x1F6. The offset must be at least the marker's length, or the subtraction
    // wraps.
    std::memcpy(&image[markerAt], kChecksumMarker, kChecksumMarkerLength);
    // The checksum is the value the caller chose, not one computed from the image.
    putBigEndian32(&image[checksumOffset], checksum);
    return image;
}

std::vector<uint8_t> makeConstants(uint32_t release, uint32_t seed)
{
    std::vector<uint8_t> area(kSectorSize, 0xFF);
    putLittleEndian32(&area[0], 0);
    putLittleEndian32(&area[4], release);
    const char model[] = "Pixavon";
    // Copies eight bytes: the seven letters and the terminating zero.
    std::memcpy(&area[0x10], model, sizeof model);
    // Factory calibration data; the same on both releases because it belongs to the unit.
    XorShift random(seed);
    random.fill(&area[0x40], 0x200);
    return area;
}

} // namespace

// Reads kSonixConfigLength bytes from the pointer without a check, so the caller must have made
// sure that they are there.
uint16_t configurationCrc(const uint8_t* block)
{
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < kSonixConfigLength; ++i) {
        crc ^= block[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

FirmwareSet makeFirmwareSet(Generation generation)
{
    FirmwareSet set;
    set.generation = generation;
    // The two releases use different seeds for their Sonix and processor images, so the code
    // differs as well as the version fields.
    if (generation == Generation::Older) {
        set.release = 0x01010000;
        set.sonixVersion = 0x0105;
        set.cpuChecksum = 0x570B4DA3; // the processor checksum that identifies release 1.1
        set.cpuChecksumOffset = 0x20E;
        set.sonix = makeSonix(set.sonixVersion, 0x1105);
        set.cpu = makeCpu(set.cpuChecksum, set.cpuChecksumOffset, 0xD2F18, 0x11C0);
    } else {
        set.release = 0x01020000;
        set.sonixVersion = 0x0106;
        set.cpuChecksum = 0x6A1C93E5;
        set.cpuChecksumOffset = 0x20E;
        set.sonix = makeSonix(set.sonixVersion, 0x1206);
        set.cpu = makeCpu(set.cpuChecksum, set.cpuChecksumOffset, 0xE5A3C, 0x12C0);
    }
    set.constants = makeConstants(set.release, 0xCA11B8A7);
    return set;
}

const FirmwareSet& firmwareSet(Generation generation)
{
    // Made on first use, by whichever thread asks first; the others wait for it.
    if (generation == Generation::Older) {
        static const FirmwareSet older = makeFirmwareSet(Generation::Older);
        return older;
    }
    static const FirmwareSet current = makeFirmwareSet(Generation::Current);
    return current;
}

Serial serialFromUuid(const std::array<uint8_t, 16>& uuid)
{
    auto word = [&uuid](int index) {
        // Putting the word together by shifts gives the same serial whatever the host's byte
        // order.
        const uint8_t* p = &uuid[static_cast<size_t>(index) * 4];
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    };
    char text[21];
    // A 32-bit number has at most ten digits, so the text is exactly twenty characters and its
    // terminator fills the array. An identifier starting 01 00 00 00 02 00 00 00 gives
    // 00000000010000000002. The last eight bytes of the identifier play no part.
    std::snprintf(text, sizeof text, "%010u%010u", word(0), word(1));
    Serial serial{};
    for (size_t i = 0; i < serial.size(); ++i)
        serial[i] = static_cast<uint8_t>(text[i]);
    return serial;
}

bool patchSerial(std::vector<uint8_t>& sonix, const Serial& serial)
{
    return patchSerial(sonix.data(), sonix.size(), serial);
}

bool patchSerial(uint8_t* sonix, size_t length, const Serial& serial)
{
    // The CRC is the furthest place written, so this one check covers the serial and the
    // configuration block too.
    if (length < kSonixCrcOffset + 2)
        return false;
    // Clears room for all twenty characters, so that a shorter serial leaves nothing of the
    // previous one behind.
    std::fill(sonix + kSonixSerialOffset, sonix + kSonixSerialOffset + 40, 0);
    size_t count = 0;
    while (count < serial.size() && serial[count] != 0) {
        sonix[kSonixSerialOffset + 2 * count] = static_cast<uint8_t>(serial[count]);
        sonix[kSonixSerialOffset + 2 * count + 1] = static_cast<uint8_t>(serial[count] >> 8);
        ++count;
    }
    // Two header bytes plus two per character: 42 for a full serial, 2 for an empty one.
    sonix[kSonixSerialLengthOffset] = static_cast<uint8_t>(2 * count + 2);
    const uint16_t crc = configurationCrc(sonix + kSonixConfigOffset);
    sonix[kSonixCrcOffset] = static_cast<uint8_t>(crc >> 8);
    sonix[kSonixCrcOffset + 1] = static_cast<uint8_t>(crc);
    return true;
}

// The images go straight to their places and the serial is patched there: no copy of the set.
bool layOutInEeprom(const FirmwareSet& set, const Serial& serial, std::vector<uint8_t>& eeprom)
{
    if (eeprom.size() < kConstantsAddress + set.constants.size() ||
        eeprom.size() < kCpuAddress + set.cpu.size() || set.sonix.size() > kCpuAddress ||
        set.sonix.size() < kSonixCrcOffset + 2)
        return false;
    // All the sizes were checked before this first write, so a failure leaves the array untouched.
    std::copy(set.sonix.begin(), set.sonix.end(), eeprom.begin() + kSonixAddress);
    // The result can be ignored: the check above used the same minimum length as patchSerial.
    patchSerial(eeprom.data() + kSonixAddress, set.sonix.size(), serial);
    std::copy(set.cpu.begin(), set.cpu.end(), eeprom.begin() + kCpuAddress);
    std::copy(set.constants.begin(), set.constants.end(), eeprom.begin() + kConstantsAddress);
    return true;
}

std::vector<uint8_t> makeEeprom(Generation generation, const std::array<uint8_t, 16>& uuid)
{
    // The constants sector ends exactly at the end of this array: 0x01FF0000 plus 0x10000 is 32
    // MiB.
    std::vector<uint8_t> eeprom(kEepromSize, 0xFF);
    layOutInEeprom(firmwareSet(generation), serialFromUuid(uuid), eeprom);
    return eeprom;
}

} // namespace OVD::Pixavon::DemoFirmware
