#pragma once
// The Sonix USB controller image: checking its configuration-block CRC and writing a device's
// serial number into it.

#include <cstdint>

namespace OVD::USB {
class XmegaUSBDevice;
}

namespace OVD::Pixavon::FirmwareUpdate {

class Sonix {
public:
    static constexpr uint32_t kConfigOffset = 0x810000;
    static constexpr uint32_t kSerialLengthOffset = 0x8100C0;
    static constexpr uint32_t kSerialOffset = 0x8100C2;
    static constexpr uint32_t kSerialCharacters = 20;
    static constexpr uint32_t kCrcOffset = 0x810C14;
    static constexpr uint32_t kMinimumImageLength = kCrcOffset + 2;

    // The device's serial text from its unique identifier; false if the identifier cannot be
    // read. The only call here that talks to a device (kept in its own source file).
    static bool getSerialFromUUID(OVD::USB::XmegaUSBDevice* device, uint16_t serial[kSerialCharacters]);
    // The same text from the identifier's raw bytes.
    static void serialFromUUIDBytes(const uint8_t uuid[16], uint16_t serial[kSerialCharacters]);

    // True if the stored CRC equals the computed one. An image too short to hold the block and
    // its CRC fails without being read; the out-parameters are then left alone.
    static bool verifyFirmware(const uint8_t* image, uint32_t length, uint32_t* storedCrc, uint32_t* computedCrc);
    // Writes the serial and a fresh CRC; false (nothing written) for an image that is too short.
    static bool patchFirmware(uint8_t* image, uint32_t length, const uint16_t* serial);

    // The same two on the block alone: the kBlockLength bytes from kConfigOffset up to and with
    // the CRC, for an image that is never whole in memory.
    static constexpr uint32_t kBlockLength = kMinimumImageLength - kConfigOffset;
    static bool verifyBlock(const uint8_t* block, uint32_t* storedCrc, uint32_t* computedCrc);
    static void patchBlock(uint8_t* block, const uint16_t* serial);
};

} // namespace OVD::Pixavon::FirmwareUpdate
