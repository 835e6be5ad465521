// Fuzz entry for the streaming image reader every update uses: an image stored or compressed,
// its declared length off by any amount, its compressed bytes damaged at one place, and read in
// pieces of any size. Input: a mode byte (bit 0 compressed, bit 1 the rest is compressed here
// first so that the stream is a real one, bit 2 damage one byte), the damage position, the piece
// size (2 bytes), the declared length's offset from the true one (4 bytes, signed), then the
// image (or, without bit 1, the stored or compressed bytes as they are).
// A real stream that was not damaged and declares its true length must read back exactly.

#include "imagestream.h"
#include "resource.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

using namespace OVDFirmwarePackage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t damageAt = data[1];
    const uint32_t piece = std::max<uint32_t>(1, uint32_t(data[2]) << 8 | data[3]);
    const int32_t delta = int32_t(uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7]);
    const std::vector<uint8_t> payload(data + 8, data + size);

    std::vector<uint8_t> held = payload;
    const bool compressed = mode & 1;
    const bool realStream = compressed && (mode & 2);
    uint64_t trueLength = payload.size();
    if (realStream) {
        uLongf length = compressBound(uLong(payload.size()));
        held.resize(length);
        if (compress2(held.data(), &length, payload.data(), uLong(payload.size()), (mode >> 4) % 10) != Z_OK)
            return 0;
        held.resize(length);
    }
    const bool damaged = (mode & 4) && !held.empty();
    if (damaged)
        held[damageAt % held.size()] ^= uint8_t(1 | mode);
    const int64_t declared = int64_t(trueLength) + delta;
    if (declared < 0 || declared > 0xFFFFFFFFll)
        return 0;

    Resource resource;
    resource.compressed = compressed ? 1 : 0;
    resource.uncompressedLength = uint32_t(declared);
    uint8_t* bytes = new uint8_t[held.size() + 1];
    std::copy(held.begin(), held.end(), bytes);
    resource.setData(bytes, uint32_t(held.size()));

    ImageStream stream(resource);
    const bool sound = stream.check();
    std::vector<uint8_t> out(std::min<uint32_t>(piece, 1 << 16));
    std::vector<uint8_t> image;
    bool whole = stream.rewind();
    // Bounded work: an image that declares more than it can hold is cut short by the stream.
    while (whole && stream.position() < stream.length()) {
        const uint32_t count = std::min<uint32_t>(uint32_t(out.size()), stream.length() - stream.position());
        if (!stream.read(out.data(), count)) {
            whole = false;
            break;
        }
        if (image.size() < (64u << 20))
            image.insert(image.end(), out.begin(), out.begin() + count);
    }
    // The check and a full read agree (an empty image has no last byte to check the end with:
    // check() alone judges it, and the updater refuses it before it is read).
    if (stream.length() != 0 && whole != sound)
        __builtin_trap();
    if ((!compressed || realStream) && !damaged && delta == 0 && (!whole || !sound || image != payload))
        __builtin_trap();
    if (realStream && delta != 0 && sound)
        __builtin_trap(); // a wrong declared length never reads as sound
    return 0;
}
