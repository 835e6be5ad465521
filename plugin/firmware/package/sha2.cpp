/*
 * Wraps one reusable libcrypto context for SHA-256. A message runs from reset() through any number
 * of update() calls to finish(), which resets again for the next one. A libcrypto error sets
 * `broken`, and further calls then do no hashing until a reset() succeeds.
 */
#include "sha2.h"

#include <openssl/evp.h>

#include <cstring>

namespace OVDFirmwarePackage {

Sha2::Sha2() : context(EVP_MD_CTX_new()) { reset(); }

Sha2::~Sha2() { EVP_MD_CTX_free(context); }

void Sha2::reset()
{
    broken = !context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1;
}

void Sha2::update(const uint8_t* data, size_t length)
{
    if (!data || length == 0 || broken)
        return;
    broken = EVP_DigestUpdate(context, data, length) != 1;
}

void Sha2::finish(uint8_t out[kDigestLength])
{
    unsigned int produced = 0;
    if (broken || EVP_DigestFinal_ex(context, out, &produced) != 1 || produced != kDigestLength) {
        std::memset(out, 0, kDigestLength);
        broken = true;
        return;
    }
    // The finished message's state goes; the object is ready for the next one.
    reset();
}

void Sha2::getSha2(const uint8_t* data, size_t length, uint8_t out[kDigestLength])
{
    if (!data)
        return;
    reset();
    update(data, length);
    finish(out);
}

void Sha2::getSha2(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                   uint8_t out[kDigestLength])
{
    // Feeding key and data separately gives the digest of their concatenation without building a
    // joined buffer.
    reset();
    update(key, keyLength);
    update(data, length);
    finish(out);
}

} // namespace OVDFirmwarePackage
