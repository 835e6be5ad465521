/*
 * Builds a firmware package in memory: 32 digest bytes, then one record per image, made of a
 * resource header, device headers and the image bytes, deflated or as given. Numbers go out high
 * byte first. build() checks an image before appending its record, and signs once all records are
 * in place, because the digest covers them. writeFile() opens its file only after build() has
 * succeeded.
 */
#include "packagewriter.h"

#include "packagekey.h"
#include "sha2.h"

#include <cstdio>

#include <zlib.h>

namespace OVD::Pixavon::PackageTool {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

std::vector<uint8_t> PackageWriter::builtInKey()
{
    return std::vector<uint8_t>(OVDFirmwarePackage::kPackageKey,
                                OVDFirmwarePackage::kPackageKey + OVDFirmwarePackage::kPackageKeyLength);
}

void PackageWriter::sign(std::vector<uint8_t>& package, const std::vector<uint8_t>& key)
{
    // Guarantees room for the digest; a shorter package becomes 32 bytes with nothing after them,
    // and only the key is hashed.
    if (package.size() < kDigestLength)
        package.resize(kDigestLength, 0);
    OVDFirmwarePackage::Sha2 sha;
    sha.getSha2(key.data(), key.size(), package.data() + kDigestLength, package.size() - kDigestLength,
                package.data());
}

bool PackageWriter::build(std::vector<uint8_t>& out, const std::vector<uint8_t>& key, std::string* error) const
{
    // Reserves the digest's place, which sign() fills at the end. After a failure `out` still
    // holds the unsigned records made so far.
    out.assign(kDigestLength, 0);
    for (size_t index = 0; index < images.size(); ++index) {
        const PackageImage& image = images[index];
        const std::string which = "image " + std::to_string(index + 1);
        if (image.devices.empty())
            return fail(error, which + ": no device header");
        // Keeps the length within 32 bits, with room for compressBound's allowance, so the
        // narrowing casts below lose nothing.
        if (image.data.size() > 0xF0000000u)
            return fail(error, which + ": too large");

        std::vector<uint8_t> stored;
        if (image.compress) {
            uLongf length = compressBound(static_cast<uLong>(image.data.size()));
            stored.resize(length);
            if (compress2(stored.data(), &length, image.data.data(), static_cast<uLong>(image.data.size()),
                          Z_BEST_COMPRESSION) != Z_OK)
                return fail(error, which + ": compression failed");
            // compress2 has set `length` to the bytes really written, so the unused part of the
            // bound is cut off.
            stored.resize(length);
        } else {
            stored = image.data;
        }

        const uint16_t deviceHeaderLength = image.withTargetSubId ? 20 : 16;
        // The reader reads 24 bytes at every device header, so the last one is made 24 bytes
        // long: it never reaches into the data, and one header still fills the 48-byte minimum.
        const size_t headerLength = kResourceHeaderLength + deviceHeaderLength * (image.devices.size() - 1) + 24;
        // A record must be longer than its header area, so an empty image is not allowed.
        if (stored.empty())
            return fail(error, which + ": empty image");
        // The header length is stored in 16 bits. With 16-byte device headers that allows 4093
        // devices: 24 + 4092 * 16 + 24 = 65520.
        if (headerLength > 0xFFFF)
            return fail(error, which + ": too many device headers");
        const size_t recordLength = headerLength + stored.size();
        if (out.size() + recordLength > 0xFFFFFFFFu)
            return fail(error, which + ": package too large");

        put16(out, 0x5E5E);
        put16(out, 0);
        put32(out, image.version);
        // The record length counts the headers and the stored bytes; the length and CRC-32 written
        // further down describe the image before compression.
        put32(out, static_cast<uint32_t>(recordLength));
        put16(out, static_cast<uint16_t>(headerLength));
        out.push_back(image.compress ? 1 : 0);
        out.push_back(image.flags);
        put32(out, static_cast<uint32_t>(image.data.size()));
        put32(out, static_cast<uint32_t>(crc32(0, image.data.data(), static_cast<uInt>(image.data.size()))));
        for (size_t d = 0; d < image.devices.size(); ++d) {
            const bool last = d + 1 == image.devices.size();
            put16(out, 0);
            // Each device header states its own length, so the longer last one can follow shorter
            // ones. Two devices without a sub id take 16 and 24 bytes, making a header area of 64
            // with the resource header.
            put16(out, last ? 24 : deviceHeaderLength);
            put32(out, image.addressOffset);
            out.push_back(image.targetId);
            out.push_back(image.resourceId);
            put16(out, image.devices[d].type);
            put32(out, image.devices[d].id);
            // The last header has this field even when no sub id is in use; it then holds
            // 0xFFFFFFFF, the value DeviceInfoHeader starts with.
            if (image.withTargetSubId || last)
                put32(out, image.withTargetSubId ? image.targetSubId : 0xFFFFFFFF);
            // Four bytes of padding bring the last header from 20 to 24.
            if (last)
                put32(out, 0);
        }
        out.insert(out.end(), stored.begin(), stored.end());
    }
    sign(out, key);
    return true;
}

bool PackageWriter::writeFile(const std::string& path, const std::vector<uint8_t>& key, std::string* error) const
{
    std::vector<uint8_t> bytes;
    if (!build(bytes, key, error))
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return fail(error, "cannot open " + path + " for writing");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It is called
    // even after a short write, to release the file before it is removed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(path.c_str());
        return fail(error, "cannot write " + path);
    }
    return true;
}

} // namespace OVD::Pixavon::PackageTool
