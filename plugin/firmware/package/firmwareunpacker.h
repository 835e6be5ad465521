#pragma once
// Reader of firmware package files: checks the digest and extracts the resources meant for one
// device (full mode), or lists them from the record headers alone (headers-only mode).

#include "resource.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace OVDFirmwarePackage {

enum ErrorCode : int {
    OK = 0,
    NotInitialised = 1,
    AlreadyInitialised = 2,
    FileAccessFailed = 3,
    InvalidBlobLength = 4,
    ChecksumFailed = 5,
    InvalidDeviceHeader = 6,
    InvalidResourceHeader = 7
};

const char* FirmwarePackageErrorString(ErrorCode code);

struct ResourceInfoHeader {
    uint16_t magic = 0;
    uint32_t version = 0;
    uint32_t recordLength = 0;
    uint16_t headerLength = 0;
    uint8_t compressed = 0;
    uint8_t flags = 0;
    uint32_t uncompressedLength = 0;
    uint32_t Hash = 0;
};

struct DeviceInfoHeader {
    uint16_t length = 0;
    uint32_t address_offset = 0;
    uint8_t target_id = 0;
    uint8_t resource_id = 0;
    uint16_t device_id_type = 0;
    uint32_t device_id = 0;
    uint32_t target_sub_id = 0xFFFFFFFF;
};

class FirmwareUnpacker {
public:
    static constexpr uint32_t kDigestLength = 32;
    static constexpr uint32_t kResourceHeaderLength = 24;
    static constexpr uint32_t kDeviceHeaderReadLength = 24;
    static constexpr uint32_t kMinimumBlobLength = 73;
    static constexpr uint16_t kResourceMagic = 0x5E5E;
    // The largest file read whole: two device EEPROMs' worth (32 MiB each). A larger file holds
    // nothing this family can write and is refused by its length alone, in both modes.
    static constexpr uint32_t kMaximumBlobLength = 64u << 20;

    FirmwareUnpacker() = default;
    ~FirmwareUnpacker();
    FirmwareUnpacker(const FirmwareUnpacker&) = delete;
    FirmwareUnpacker& operator=(const FirmwareUnpacker&) = delete;

    ErrorCode init(const std::string& path);
    // Reads a package held in memory instead of a file, by the same rules and with the same
    // results as a file with these bytes (the fuzzer's way in: no file access per input). The
    // bytes must outlive the queries; init() goes back to a file.
    ErrorCode initFromMemory(const uint8_t* bytes, uint32_t length);
    ErrorCode queryResources(DeviceIdType type, uint32_t deviceId, ResourceList& out);
    ErrorCode queryHeaders(DeviceIdType type, uint32_t deviceId, ResourceList& out);

    // True if the first 32 bytes equal the digest of the package key and the rest.
    static bool binaryDataChecksum(const uint8_t* bytes, uint32_t length);
    static uint32_t GetBigendianUint32(const uint8_t* bytes);
    static uint16_t GetBigendianUint16(const uint8_t* bytes);
    static bool unpackResourceHeader(const uint8_t* bytes, ResourceInfoHeader& header);
    static bool unpackDeviceHeader(const uint8_t* bytes, DeviceInfoHeader& header);

private:
    ErrorCode query(DeviceIdType type, uint32_t deviceId, ResourceList& out, bool withData);
    ErrorCode scan(DeviceIdType type, uint32_t deviceId, ResourceList& out, bool withData, FILE* file);
    ErrorCode readAndVerify(DeviceIdType type, uint32_t deviceId, FILE* file);
    ErrorCode checkRecord(const ResourceInfoHeader& header, uint32_t dataStart, bool headerVersioned) const;
    bool readAt(FILE* file, uint32_t offset, uint8_t* out, uint32_t length) const;
    void dropBlob();

    std::string path;
    const uint8_t* memory = nullptr; // with initFromMemory: the package, not owned
    uint32_t memoryLength = 0;
    bool fromMemory = false;
    uint8_t* blob = nullptr;
    std::shared_ptr<uint8_t> blobOwner; // owns blob; shared with the resources made from it
    uint32_t size = 0;
};

} // namespace OVDFirmwarePackage
