#pragma once
// The USB ids of the Pixavon: the vendor, the product the application firmware enumerates
// with, and the product of the XMEGA boot loader (a device without application firmware).
// The one place these numbers are written on the host side.

#include <cstdint>

namespace OVD::USB {

constexpr uint16_t kPixavonVendorId = 0x2A7C;
constexpr uint16_t kPixavonProductId = 0x5EE6;
constexpr uint16_t kPixavonBootloaderProductId = 0x5E86;

// vendor << 16 | product: how firmware packages name the device their images are for.
constexpr uint32_t kPixavonPackageDeviceId = uint32_t(kPixavonVendorId) << 16 | kPixavonProductId;

} // namespace OVD::USB
