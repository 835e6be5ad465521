#pragma once
// The firmware package key. Its value is a build setting (PIXAVON_PACKAGE_KEY in
// cmake/PackageKey.cmake); only sources of targets given the key may include this header.

#include <cstddef>
#include <cstdint>

#ifndef PIXAVON_PACKAGE_KEY_BYTES
#error "PIXAVON_PACKAGE_KEY_BYTES is not defined: call pixavon_use_package_key() for this target"
#endif

namespace OVDFirmwarePackage {

inline constexpr uint8_t kPackageKey[] = {PIXAVON_PACKAGE_KEY_BYTES};
inline constexpr size_t kPackageKeyLength = sizeof(kPackageKey);
static_assert(kPackageKeyLength == 20, "the package key is 20 bytes");

} // namespace OVDFirmwarePackage
