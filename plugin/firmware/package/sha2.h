#pragma once
// SHA-256 (FIPS 180-4), used for the firmware package digest. Computed by libcrypto's EVP
// interface, which picks the fastest code the processor supports.

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace OVDFirmwarePackage {

class Sha2 {
public:
    static constexpr size_t kDigestLength = 32;

    Sha2();
    ~Sha2();
    Sha2(const Sha2&) = delete;
    Sha2& operator=(const Sha2&) = delete;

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

    // True when libcrypto could not compute the last digest (it could not get memory): `out`
    // then holds zeros, which callers must not take for a digest.
    bool failed() const { return broken; }

private:
    evp_md_ctx_st* context;
    bool broken = false;
};

} // namespace OVDFirmwarePackage
