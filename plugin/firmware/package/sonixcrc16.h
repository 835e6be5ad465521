#pragma once

#include <cstddef>
#include <cstdint>

namespace OVD::Pixavon::FirmwareUpdate {

// Bytes covered by the CRC of a Sonix image's configuration block.
constexpr size_t kSonixCrcBlockLength = 1536;

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF, no final XOR) of any buffer.
uint16_t Crc16Modbus(const uint8_t* data, size_t length);

// CRC-16/MODBUS of the 1536 bytes at `data` (the length argument is not used: the block has a
// fixed size).
void SonixCRC16(uint16_t* crc, const uint8_t* data, size_t length);

} // namespace OVD::Pixavon::FirmwareUpdate
