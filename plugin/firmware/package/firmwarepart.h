#pragma once
// The firmware parts of a product: where each part's image lives and where its version is kept.

#include <cstdint>

namespace OVD::Pixavon::FirmwareUpdate {

struct FirmwarePart {
    enum ImageKind : uint32_t { SonixImage = 2 };
    enum VersionSource : uint32_t { HeaderVersion = 2, EmbeddedChecksum = 3 };

    const char* description; // null ends a table
    const char* imageName;
    uint32_t imageKind;
    uint32_t versionSource;
    uint8_t eeprom;
    uint32_t address;
    bool updatable;
};

// The marker that precedes a processor image's big-endian embedded checksum.
extern const char kEmbeddedChecksumMarker[];
constexpr uint32_t kEmbeddedChecksumMarkerLength = 24;

extern const FirmwarePart kFirmwarePartsRaVune[];

// The part table of a product, or null for a product without one.
const FirmwarePart* GetFirmwareParts(uint16_t productId);
// Rows before the terminating one.
int CountFirmwareParts(const FirmwarePart* parts);

} // namespace OVD::Pixavon::FirmwareUpdate
