/*
 * Holds the part table of the one product known here and finds it by product identifier.
 */
#include "firmwarepart.h"

#include "pixavonusbids.h"

namespace OVD::Pixavon::FirmwareUpdate {

const char kEmbeddedChecksumMarker[] = "#>orvandella><checksum<#";
// sizeof counts the closing zero too: 25 - 1 must give 24.
static_assert(sizeof(kEmbeddedChecksumMarker) - 1 == kEmbeddedChecksumMarkerLength, "marker length");

// A record's resource_id is used as a row number here, so the order of the rows matters.
const FirmwarePart kFirmwarePartsRaVune[] = {
    {"XMEGA", "ravune_xmega", 1, 1, 0, 0x00000000, false},
    {"FPGA", "ravune", 2, 2, 0, 0x00000000, true},
    {"CPU", "RaVune_cpu", 0, 3, 0, 0x01100000, true},
    {"CONST", "RaVune_const", 3, 0, 0, 0x01FF0000, false},
    {nullptr, nullptr, 0, 0, 0, 0, false},
};

const FirmwarePart* GetFirmwareParts(uint16_t productId)
{
    return productId == OVD::USB::kPixavonProductId ? kFirmwarePartsRaVune : nullptr;
}

int CountFirmwareParts(const FirmwarePart* parts)
{
    int count = 0;
    // A null table counts as 0 rows.
    while (parts && parts[count].description)
        ++count;
    return count;
}

} // namespace OVD::Pixavon::FirmwareUpdate
