#pragma once
// Realistic firmware images for the simulated Pixavon: a Sonix controller image, a processor
// image and a constants area, in two releases, plus the EEPROM layout a device carries them in.
// No Qt and no device access, so the simulator, the tools and the tests can all use it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace OVD::Pixavon::DemoFirmware {

enum class Generation {
    Older,   // release 1.1
    Current  // release 1.2
};

// Where the parts live in EEPROM 0 and what the images look like.
constexpr uint32_t kEepromSize = 32u * 1024u * 1024u;
constexpr uint32_t kSectorSize = 64u * 1024u;
constexpr uint32_t kPageSize = 256u;
constexpr uint32_t kSonixAddress = 0x00000000u;
constexpr uint32_t kCpuAddress = 0x01100000u;
constexpr uint32_t kConstantsAddress = 0x01FF0000u;
constexpr uint8_t kSonixResourceId = 1;
constexpr uint8_t kCpuResourceId = 2;
// The ids the demo images and package are made for (the simulator's own copy, as in
// SimulatedPixavon::Config).
constexpr uint16_t kVendorId = 0x2A7C;
constexpr uint16_t kProductId = 0x5EE6;

constexpr uint32_t kSonixConfigOffset = 0x810000u;
constexpr uint32_t kSonixConfigLength = 0x600u;
constexpr uint32_t kSonixSerialLengthOffset = 0x8100C0u;
constexpr uint32_t kSonixSerialOffset = 0x8100C2u;
constexpr uint32_t kSonixCrcOffset = 0x810C14u;
constexpr uint32_t kSonixImageLength = 0x811000u;

// The marker the processor image carries before its big-endian embedded checksum.
constexpr char kChecksumMarker[] = "#>orvandella><checksum<#";
constexpr size_t kChecksumMarkerLength = sizeof(kChecksumMarker) - 1;

// One release of the device firmware.
struct FirmwareSet {
    Generation generation = Generation::Current;
    uint32_t release = 0;          // dotted, most significant byte first: 0x01020000 is 1.2
    uint16_t sonixVersion = 0;     // header version, bytes 2 and 3 of the Sonix image
    uint32_t cpuChecksum = 0;      // embedded checksum of the processor image
    uint32_t cpuChecksumOffset = 0;// offset of the checksum (the byte after the marker)
    std::vector<uint8_t> sonix;    // generic image: placeholder serial, valid CRC
    std::vector<uint8_t> cpu;
    std::vector<uint8_t> constants;// one sector: word 0 is 0, word 1 the release (little-endian)
};

FirmwareSet makeFirmwareSet(Generation generation);
// The same set, made once per process and kept (thread-safe): a simulated device lays it into
// its EEPROM without making it again.
const FirmwareSet& firmwareSet(Generation generation);

// The 20-character serial text of a device, derived from its 16-byte unique identifier the way
// the engine derives it: the first two little-endian 32-bit words as "%010u%010u".
using Serial = std::array<uint16_t, 20>;
Serial serialFromUuid(const std::array<uint8_t, 16>& uuid);

// CRC-16/MODBUS over the 1536-byte configuration block.
uint16_t configurationCrc(const uint8_t* block);

// Writes the serial into the image's string descriptor and renews the configuration CRC.
// Returns false (and leaves the image alone) when the image is too short for the block.
bool patchSerial(std::vector<uint8_t>& sonix, const Serial& serial);
bool patchSerial(uint8_t* sonix, size_t length, const Serial& serial);

// Lays a set into a device EEPROM image at the part addresses: the Sonix image (with this
// device's serial patched in), the processor image and the constants sector. The rest of the
// array is left as it is (a new EEPROM is all 0xFF). Fails when the array is too small.
bool layOutInEeprom(const FirmwareSet& set, const Serial& serial, std::vector<uint8_t>& eeprom);

// A fresh, fully programmed 32 MiB EEPROM holding the given set.
std::vector<uint8_t> makeEeprom(Generation generation, const std::array<uint8_t, 16>& uuid);

} // namespace OVD::Pixavon::DemoFirmware
