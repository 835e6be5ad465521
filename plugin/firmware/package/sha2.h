#pragma once
// SHA-256 (FIPS 180-4), used for the firmware package digest.

#include <cstddef>
#include <cstdint>

namespace OVDFirmwarePackage {

class Sha2 {
public:
    static constexpr size_t kDigestLength = 32;

    Sha2();
    ~Sha2();

    // Digest of one buffer. A null `data` computes nothing and leaves `out` as it was.
    void getSha2(const uint8_t* data, size_t length, uint8_t out[kDigestLength]);
    // Digest of `key` followed by `data` as one message (a prefix key, not HMAC). A null or empty
    // key or data contributes nothing; the digest is always produced.
    void getSha2(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                 uint8_t out[kDigestLength]);

    // Incremental use: the one-shot calls above are built on these.
    void reset();
    void update(const uint8_t* data, size_t length);
    void finish(uint8_t out[kDigestLength]);

private:
    void transform(const uint8_t* blocks, size_t count);
    void clear();

    uint8_t buffer[64];
    uint64_t bitCount;
    uint32_t state[8];
};

} // namespace OVDFirmwarePackage
