#pragma once
// Writes firmware package files: a digest over the package key and the records, then one record
// per image (resource header, device headers, stored or zlib-compressed data).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace OVD::Pixavon::PackageTool {

struct DeviceId {
    uint16_t type = 1; // 0 PCI, 1 USB, 2 REV
    uint32_t id = 0;   // for USB: vendor in the upper 16 bits, product in the lower
};

struct PackageImage {
    std::vector<uint8_t> data;
    uint32_t version = 0;
    uint8_t resourceId = 0;
    uint8_t targetId = 0;
    uint32_t addressOffset = 0;
    uint8_t flags = 0;         // bit 0 XSVF, bit 1 XMEGA, neither BINARY
    bool compress = false;
    bool withTargetSubId = false; // 20-byte device headers carrying targetSubId
    uint32_t targetSubId = 0;
    std::vector<DeviceId> devices;
};

class PackageWriter {
public:
    static constexpr size_t kDigestLength = 32;
    static constexpr size_t kResourceHeaderLength = 24;

    // The package key this build shares with the reader.
    static std::vector<uint8_t> builtInKey();

    void add(const PackageImage& image) { images.push_back(image); }
    const std::vector<PackageImage>& contents() const { return images; }

    // Lays out the package and signs it with `key`. False with a reason for an image that cannot
    // be stored (no device headers, too large, compression failed).
    bool build(std::vector<uint8_t>& out, const std::vector<uint8_t>& key, std::string* error = nullptr) const;
    bool build(std::vector<uint8_t>& out, std::string* error = nullptr) const { return build(out, builtInKey(), error); }
    bool writeFile(const std::string& path, const std::vector<uint8_t>& key, std::string* error = nullptr) const;
    bool writeFile(const std::string& path, std::string* error = nullptr) const
    {
        return writeFile(path, builtInKey(), error);
    }

    // Renews the digest of a laid-out package (bytes 0 to 31) over the rest.
    static void sign(std::vector<uint8_t>& package, const std::vector<uint8_t>& key);
    static void sign(std::vector<uint8_t>& package) { sign(package, builtInKey()); }

private:
    std::vector<PackageImage> images;
};

} // namespace OVD::Pixavon::PackageTool
