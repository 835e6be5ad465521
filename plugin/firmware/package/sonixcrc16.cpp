/*
 * Computes the CRC bit by bit, without a table, taking the lowest bit of each byte first. An empty
 * buffer gives the start value 0xFFFF, and the Sonix form always reads 1536 bytes.
 */
#include "sonixcrc16.h"

namespace OVD::Pixavon::FirmwareUpdate {

uint16_t Crc16Modbus(const uint8_t* data, size_t length)
{
    uint16_t value = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            if ((byte ^ value) & 1)
                value = static_cast<uint16_t>((value >> 1) ^ 0xA001);
            else
                value = static_cast<uint16_t>(value >> 1);
            byte >>= 1;
        }
    }
    return value;
}

void SonixCRC16(uint16_t* crc, const uint8_t* data, size_t /*length*/)
{
    *crc = Crc16Modbus(data, kSonixCrcBlockLength);
}

} // namespace OVD::Pixavon::FirmwareUpdate
