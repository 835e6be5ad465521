// Fuzz entry for the Sonix image check and patch over image-sized inputs. A real image is more
// than 8 MiB, far more than a fuzzer input, so an input describes one:
//   bytes 0-1   the image length, as a signed 16-bit difference (little-endian) from the
//               smallest length that holds the configuration block and its CRC, so images too
//               short by up to 32 KiB and longer ones are both tried;
//   bytes 2-41  the serial to patch in, 20 characters of 16 bits (little-endian);
//   the rest    the image from the configuration block on (the block, the serial's place and
//               the stored CRC), as far as the image reaches.
// The image ends exactly where its buffer ends, so the sanitizer catches any read or write
// past the length. Checked: verifying never succeeds on a too-short image and never touches
// it; patching succeeds exactly when the image is long enough, and a patched image verifies.

#include "sonix.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using OVD::Pixavon::FirmwareUpdate::Sonix;

constexpr uint32_t kHeader = 2 + 2 * Sonix::kSerialCharacters;
constexpr uint32_t kLongest = Sonix::kMinimumImageLength + 0x7FFF;

// One buffer for every input: the image is placed at its end.
uint8_t* buffer()
{
    static std::vector<uint8_t> bytes(kLongest);
    return bytes.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return 0;
    const auto delta = static_cast<int16_t>(data[0] | data[1] << 8);
    const int64_t wanted = int64_t(Sonix::kMinimumImageLength) + delta;
    const uint32_t length = wanted < 0 ? 0 : static_cast<uint32_t>(wanted);
    uint16_t serial[Sonix::kSerialCharacters];
    for (uint32_t i = 0; i < Sonix::kSerialCharacters; ++i)
        serial[i] = static_cast<uint16_t>(data[2 + 2 * i] | data[3 + 2 * i] << 8);

    uint8_t* image = buffer() + (kLongest - length);
    // The part of the image the helper works on comes from the input; the rest is left as the
    // previous input had it, as the helper must not care.
    if (length > Sonix::kConfigOffset) {
        const size_t room = length - Sonix::kConfigOffset;
        const size_t given = std::min(room, size - kHeader);
        std::memcpy(image + Sonix::kConfigOffset, data + kHeader, given);
    }

    uint32_t stored = 0xDEADBEEF, computed = 0xDEADBEEF;
    const bool valid = Sonix::verifyFirmware(image, length, &stored, &computed);
    const bool longEnough = length >= Sonix::kMinimumImageLength;
    if (!longEnough && (valid || stored != 0xDEADBEEF || computed != 0xDEADBEEF))
        std::abort(); // a too-short image was read or passed
    if (longEnough && valid != (stored == computed))
        std::abort();

    const bool patched = Sonix::patchFirmware(image, length, serial);
    if (patched != longEnough)
        std::abort();
    if (patched && !Sonix::verifyFirmware(image, length, nullptr, nullptr))
        std::abort(); // a patched image must carry a valid CRC
    return 0;
}
