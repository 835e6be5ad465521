/*
 * Finds the release, FPGA and CPU versions of one device by trying several sources in turn and
 * stopping at the first that answers. Both forms of get() lead to read(), which asks the processor
 * first and turns to the EEPROM only when that fails; the product's part table then says where the
 * image lies and how its version is stored. The sources keep their numbers in different byte
 * orders, so each has its own decoding. A release can also be derived from the CPU version, which
 * goes back through get() and fills that slot of the shared cache.
 */
#include "deviceversion.h"

#include <boost/algorithm/searching/knuth_morris_pratt.hpp>

#include <cstdio>
#include <cstring>
#include <new>
#include <memory>

namespace OVD::Pixavon::FirmwareUpdate {

using OVD::USB::PixavonXmegaUSBDevice;

namespace {
constexpr uint32_t kReleaseOneZero = 0x01000000;
constexpr uint32_t kReleaseOneOne = 0x01010000;
constexpr uint32_t kCpuOfReleaseOneZero = 0x3344678C;
constexpr uint32_t kCpuOfReleaseOneOne = 0x570B4DA3;

uint32_t littleEndian32(const uint8_t* p)
{
    // Each byte is widened before its shift: promoted to int, a top byte of 0x80 or more shifted
    // by 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
} // namespace

DeviceVersion::DeviceVersion(PixavonXmegaUSBDevice& device) : device(device), eepromAccess(device) {}

void DeviceVersion::reset()
{
    // Only the flags are cleared; an old number stays in values but is not handed out until a new
    // read sets its flag.
    for (bool& flag : valid)
        flag = false;
}

bool DeviceVersion::get(Type type, uint32_t& value)
{
    if (type < Release || type > CPU)
        return false;
    if (!valid[type]) {
        // A failed read touches neither the caller's value nor the cache, so the next call tries
        // the device again.
        uint32_t fresh = 0;
        if (!read(type, fresh))
            return false;
        values[type] = fresh;
        valid[type] = true;
    }
    value = values[type];
    return true;
}

bool DeviceVersion::get(Type type, std::string& out)
{
    if (type < Release || type > CPU)
        return false;
    uint32_t value = 0;
    if (!get(type, value))
        return false;
    switch (type) {
    case Release: out = formatRelease(value); break;
    case FPGA: out = formatHex(value, 2); break;
    case CPU: out = formatHex(value, 8); break;
    }
    return true;
}

std::string DeviceVersion::formatRelease(uint32_t value)
{
    // Trailing zero bytes are dropped, but not the first two numbers: 0x01020000 gives 1.2,
    // 0x01020300 gives 1.2.3 and 0x01020004 gives 1.2.0.4.
    const unsigned a = value >> 24, b = (value >> 16) & 0xFF, c = (value >> 8) & 0xFF, d = value & 0xFF;
    char text[24];
    if ((value & 0xFFFF) == 0)
        std::snprintf(text, sizeof text, "%u.%u", a, b);
    else if ((value & 0xFF) == 0)
        std::snprintf(text, sizeof text, "%u.%u.%u", a, b, c);
    else
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a, b, c, d);
    return text;
}

std::string DeviceVersion::formatHex(uint32_t value, int digits)
{
    char text[16];
    // The digits are a least width, not a limit: with 2, the value 0x5 becomes 0x05 and 0x1234
    // stays whole.
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

const FirmwarePart* DeviceVersion::getFirmwarePartForType(Type type)
{
    // Indexed by Type, so the order must follow the enum.
    static const char* const kNames[] = {"CONST", "FPGA", "CPU"};
    if (type < Release || type > CPU)
        return nullptr;
    uint16_t productId = 0;
    if (!device.getProductId(productId))
        return nullptr;
    for (const FirmwarePart* part = GetFirmwareParts(productId); part && part->description; ++part)
        if (std::strcmp(part->description, kNames[type]) == 0)
            return part;
    return nullptr;
}

bool DeviceVersion::cpuCanAnswer() { return device.isCPUReady() && device.protocolVersion() != 0; }

bool DeviceVersion::askCPU(uint32_t request, uint32_t& value)
{
    return device.postMailbox(PixavonXmegaUSBDevice::MBoxVersion, request, &value,
                              PixavonXmegaUSBDevice::kVersionTimeoutMs);
}

bool DeviceVersion::getReleaseVersionFromCPU(uint32_t& value)
{
    return cpuCanAnswer() && askCPU(ReleaseVersion, value);
}

bool DeviceVersion::getFPGAVersionFromCPU(uint32_t& value) { return cpuCanAnswer() && askCPU(FpgaVersion, value); }

bool DeviceVersion::getCPUVersionFromCPU(uint32_t& value)
{
    uint32_t low = 0, high = 0;
    if (!cpuCanAnswer() || !askCPU(CpuLow, low) || !askCPU(CpuHigh, high))
        return false;
    // The version comes in two 16-bit halves: high 0x3344 and low 0x678C make 0x3344678C.
    value = (low & 0xFFFF) | high << 16;
    return true;
}

bool DeviceVersion::getReleaseVersionFromCPUVersion(uint32_t& value)
{
    uint32_t cpu = 0;
    // Going through get() lets this work from the CPU image in EEPROM when the processor is
    // silent. It cannot loop, since reading the CPU version does not ask for the release.
    if (!get(CPU, cpu))
        return false;
    if (cpu == kCpuOfReleaseOneZero)
        value = kReleaseOneZero;
    else if (cpu == kCpuOfReleaseOneOne)
        value = kReleaseOneOne;
    else
        return false;
    return true;
}

bool DeviceVersion::readEepromBlock(const FirmwarePart& part, uint8_t* out, uint32_t length)
{
    XmegaEepromAccess::Session session(eepromAccess);
    return eepromAccess.read(part.eeprom, part.address, out, length);
}

bool DeviceVersion::getReleaseVersionFromConstants(const FirmwarePart& part, uint32_t& value)
{
    uint8_t block[64] = {};
    // Erased memory reads as all ones, so a first word of 0xFFFFFFFF counts as no constants at
    // all.
    if (!readEepromBlock(part, block, sizeof block) || littleEndian32(block) == 0xFFFFFFFF)
        return false;
    value = littleEndian32(block + 4);
    return true;
}

bool DeviceVersion::getHeaderVersionFromEEPROM(const FirmwarePart& part, uint32_t& value)
{
    uint8_t block[64] = {};
    if (!readEepromBlock(part, block, sizeof block))
        return false;
    // Big-endian, unlike the constants: bytes 0x01 0x2C give 0x012C.
    value = static_cast<uint32_t>(block[2]) << 8 | block[3];
    return true;
}

bool DeviceVersion::getEmbeddedChecksumFromEEPROM(const FirmwarePart& part, uint32_t& value)
{
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kScanWindow]());
    if (!window)
        return false;
    XmegaEepromAccess::Session session(eepromAccess);
    // The scan never goes past the end of the EEPROM, even if the device answers beyond it.
    const uint64_t end = eepromAccess.totalSize(part.eeprom);
    const uint8_t* marker = reinterpret_cast<const uint8_t*>(kEmbeddedChecksumMarker);
    boost::algorithm::knuth_morris_pratt<const uint8_t*> search(marker, marker + kEmbeddedChecksumMarkerLength);
    uint64_t address = part.address;
    while (address < end) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kScanStep, end - address));
        // New data goes into the upper half while the lower half keeps the piece before it, so a
        // marker split across two pieces is still found whole.
        uint8_t* upper = window.get() + kScanStep;
        if (!eepromAccess.read(part.eeprom, static_cast<uint32_t>(address), upper, piece))
            return false;
        const uint8_t* filled = upper + piece;
        const uint8_t* start = window.get();
        const auto found = search(start, filled);
        // The four checksum bytes must be in the window too. If the marker ends 2 bytes before the
        // end of a piece, this round passes it over and the next finds it in the lower half with
        // its checksum complete.
        if (found.first != filled && found.second + 4 <= filled) {
            value = bigEndian32(found.second);
            return true;
        }
        std::memcpy(window.get(), upper, kScanStep);
        std::memset(upper, 0, kScanStep);
        address += piece;
    }
    return false;
}

bool DeviceVersion::read(Type type, uint32_t& value)
{
    switch (type) {
    case FPGA:
        if (getFPGAVersionFromCPU(value))
            return true;
        break;
    case CPU:
        if (getCPUVersionFromCPU(value))
            return true;
        break;
    case Release: {
        if (getReleaseVersionFromCPU(value) || getReleaseVersionFromCPUVersion(value))
            return true;
        const FirmwarePart* constants = getFirmwarePartForType(Release);
        if (constants && getReleaseVersionFromConstants(*constants, value))
            return true;
        break;
    }
    }
    // Reached when the sources above gave nothing; the part's own entry decides how its image is
    // read.
    const FirmwarePart* part = getFirmwarePartForType(type);
    if (!part)
        return false;
    switch (part->versionSource) {
    case FirmwarePart::HeaderVersion: return getHeaderVersionFromEEPROM(*part, value);
    case FirmwarePart::EmbeddedChecksum: return getEmbeddedChecksumFromEEPROM(*part, value);
    default: return false;
    }
}

} // namespace OVD::Pixavon::FirmwareUpdate
