/*
 * Reads a firmware package, a digest followed by records of one resource header, device headers
 * and data, and lists the records meant for a device. init or initFromMemory only names the
 * source; query opens it, readAndVerify walks the headers, loads the whole package and checks the
 * digest, and scan builds the list. Once a full query has loaded blob, later queries on the same
 * object read that instead of the source. A headers-only query does no digest check of its own.
 * After an error the caller's list is empty.
 */
#include "firmwareunpacker.h"

#include "firmwarepart.h"
#include "imagestream.h"
#include "packagekey.h"
#include "pixavonusbids.h"
#include "sha2.h"

#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OVDFirmwarePackage {

namespace {

// Opens a package for reading only if it is a regular file, checked on the opened file: opening
// a FIFO would wait for a writer, a device could be read for ever. Opening does not block.
FILE* openRegularFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // From here the FILE owns the descriptor, and fclose closes both; it is closed by hand only
    // when fdopen fails.
    FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

// True when the device header names a part whose version the device reads from its image's
// bytes 2 and 3 (big-endian): the record's version must then be those bytes.
bool namesHeaderVersionedPart(const DeviceInfoHeader& device)
{
    using namespace OVD::Pixavon::FirmwareUpdate;
    // The identifier holds the vendor in its upper 16 bits and the product in the lower: 0x1234
    // and 0x5678 make 0x12345678. The cast below keeps the product.
    if (device.device_id_type != USB || device.device_id >> 16 != OVD::USB::kPixavonVendorId)
        return false;
    const FirmwarePart* parts = GetFirmwareParts(static_cast<uint16_t>(device.device_id));
    // resource_id comes from the package, so it is held against the row count before it indexes
    // the table. In the table for this product only row 1, the FPGA, qualifies.
    return parts && device.resource_id < CountFirmwareParts(parts) &&
           parts[device.resource_id].versionSource == FirmwarePart::HeaderVersion;
}

} // namespace

const char* FirmwarePackageErrorString(ErrorCode code)
{
    switch (code) {
    case OK: return "OK";
    case NotInitialised: return "Not initialised";
    case AlreadyInitialised: return "Already initialised";
    case FileAccessFailed: return "File access failed";
    case InvalidBlobLength: return "Invalid binary blob length";
    case ChecksumFailed: return "Binary blob checksum failed";
    case InvalidDeviceHeader: return "Invalid device header field";
    case InvalidResourceHeader: return "Invalid resource header field";
    }
    return "Uknown";
}

FirmwareUnpacker::~FirmwareUnpacker() { dropBlob(); }

void FirmwareUnpacker::dropBlob()
{
    blobOwner.reset(); // the resources that share it keep it
    blob = nullptr;
}

// Forgets the former source and its loaded bytes. Nothing is opened until a query, so OK says
// nothing about the file.
ErrorCode FirmwareUnpacker::init(const std::string& newPath)
{
    path = newPath;
    memory = nullptr;
    memoryLength = 0;
    fromMemory = false;
    dropBlob();
    size = 0;
    return OK;
}

// Borrows the bytes without copying them: they must stay valid until a full query has made its own
// verified copy. init resets fromMemory, so it has to run before the fields are set.
ErrorCode FirmwareUnpacker::initFromMemory(const uint8_t* bytes, uint32_t length)
{
    init(std::string());
    memory = bytes;
    memoryLength = bytes ? length : 0;
    fromMemory = true;
    return OK;
}

uint32_t FirmwareUnpacker::GetBigendianUint32(const uint8_t* bytes)
{
    // Each byte is widened before the shift, since 0x80 or more shifted by 24 would not fit an
    // int. The bytes 01 02 00 00 give 0x01020000.
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

uint16_t FirmwareUnpacker::GetBigendianUint16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

bool FirmwareUnpacker::unpackResourceHeader(const uint8_t* bytes, ResourceInfoHeader& header)
{
    header.magic = GetBigendianUint16(bytes);
    header.version = GetBigendianUint32(bytes + 4);
    header.recordLength = GetBigendianUint32(bytes + 8);
    header.headerLength = GetBigendianUint16(bytes + 12);
    header.compressed = bytes[14];
    header.flags = bytes[15];
    header.uncompressedLength = GetBigendianUint32(bytes + 16);
    header.Hash = GetBigendianUint32(bytes + 20);
    // A record must hold at least one data byte, which also keeps the subtraction in the last test
    // from wrapping. With recordLength 1048 and headerLength 48 there are 1000 data bytes, so an
    // uncompressedLength of 1000 passes and 999 is refused.
    return header.magic == kResourceMagic && header.headerLength >= 48 &&
           header.recordLength > header.headerLength && header.compressed <= 1 &&
           header.uncompressedLength >= header.recordLength - header.headerLength;
}

bool FirmwareUnpacker::unpackDeviceHeader(const uint8_t* bytes, DeviceInfoHeader& header)
{
    header.length = GetBigendianUint16(bytes + 2);
    header.address_offset = GetBigendianUint32(bytes + 4);
    header.target_id = bytes[8];
    header.resource_id = bytes[9];
    header.device_id_type = GetBigendianUint16(bytes + 10);
    header.device_id = GetBigendianUint32(bytes + 12);
    // A header of length 16 has no such field and gets 0xFFFFFFFF; from length 20 on it is read
    // from bytes 16 to 19.
    header.target_sub_id = header.length >= 20 ? GetBigendianUint32(bytes + 16) : 0xFFFFFFFF;
    // The lower limit also guarantees that the walk in scan, which steps by this length, moves
    // forward.
    return header.length >= 16 && header.length <= 24 && header.device_id_type <= REV;
}

bool FirmwareUnpacker::binaryDataChecksum(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length < kDigestLength)
        return false;
    uint8_t digest[Sha2::kDigestLength];
    Sha2 sha;
    // The package starts with the expected digest, so the computed one covers only what follows
    // it.
    sha.getSha2(kPackageKey, kPackageKeyLength, bytes + kDigestLength, length - kDigestLength, digest);
    return !sha.failed() && std::memcmp(digest, bytes, kDigestLength) == 0;
}

// Prefers the verified blob, then the caller's memory, then the file. The two memory branches
// check no bounds: the caller must have compared offset and length with size first.
bool FirmwareUnpacker::readAt(FILE* file, uint32_t offset, uint8_t* out, uint32_t length) const
{
    if (blob) {
        std::memcpy(out, blob + offset, length);
        return true;
    }
    if (fromMemory) {
        std::memcpy(out, memory + offset, length);
        return true;
    }
    return file && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, length, file) == length;
}

// The file is judged by its length and its record headers before it is read whole: a file that
// is not a package costs no more than its headers, whatever its size.
ErrorCode FirmwareUnpacker::readAndVerify(DeviceIdType type, uint32_t deviceId, FILE* file)
{
    // Reading nothing counts as a short read, so an empty file is an access failure.
    if (size == 0)
        return FileAccessFailed;
    if (size < kMinimumBlobLength || size > kMaximumBlobLength)
        return InvalidBlobLength;
    ResourceList walked;
    // Only the verdict of this walk counts; its list is thrown away. It runs without data because
    // checkRecord needs blob, which is not loaded yet.
    const ErrorCode headers = scan(type, deviceId, walked, false, file);
    FreeResourceList(walked);
    if (headers != OK)
        return headers;

    uint8_t* bytes = new (std::nothrow) uint8_t[size];
    if (!bytes)
        return FileAccessFailed;
    bool read = true;
    if (fromMemory)
        std::memcpy(bytes, memory, size);
    else
        read = std::fseek(file, 0, SEEK_SET) == 0 && std::fread(bytes, 1, size, file) == size;
    // size was taken before this read, so a file that has shrunk since then ends here as a short
    // read.
    if (!read) {
        delete[] bytes;
        return FileAccessFailed;
    }
    if (!binaryDataChecksum(bytes, size)) {
        delete[] bytes;
        return ChecksumFailed;
    }
    // blob is set only after the digest matched. query relies on this: a non-null blob is used
    // again without another check.
    blobOwner.reset(bytes, std::default_delete<uint8_t[]>());
    blob = bytes;
    return OK;
}

// What a record's data must agree with before any of it is used, checked from the package in
// memory: a stored image holds exactly the bytes it declares, and a part whose version is its
// image's header carries that version. (A compressed image that cannot reach its declared length
// is the updater's to refuse as not fitting, before anything is written.)
ErrorCode FirmwareUnpacker::checkRecord(const ResourceInfoHeader& header, uint32_t dataStart, bool headerVersioned) const
{
    Resource view;
    view.compressed = header.compressed;
    view.uncompressedLength = header.uncompressedLength;
    view.shareData(blobOwner, blob + dataStart, header.recordLength - header.headerLength);
    if (!view.compressed && view.uncompressedLength != view.dataLength)
        return InvalidResourceHeader;
    // An image too short to hold the field is left for the updater to refuse as not fitting.
    if (headerVersioned && view.uncompressedLength >= 4) {
        uint8_t head[4];
        ImageStream stream(view);
        // Only the low 16 bits can come from the image: bytes 00 00 01 05 require version
        // 0x00000105, and a version above 0xFFFF cannot match.
        if (!stream.read(head, sizeof head) || (static_cast<uint32_t>(head[2]) << 8 | head[3]) != header.version)
            return InvalidResourceHeader;
    }
    return OK;
}

ErrorCode FirmwareUnpacker::queryResources(DeviceIdType type, uint32_t deviceId, ResourceList& out)
{
    return query(type, deviceId, out, true);
}

ErrorCode FirmwareUnpacker::queryHeaders(DeviceIdType type, uint32_t deviceId, ResourceList& out)
{
    return query(type, deviceId, out, false);
}

ErrorCode FirmwareUnpacker::query(DeviceIdType type, uint32_t deviceId, ResourceList& out, bool withData)
{
    ErrorCode result = OK;
    FILE* file = nullptr;
    // When blob is already loaded none of these branches runs, and file stays null because scan
    // reads from memory.
    if (path.empty() && !fromMemory) {
        result = NotInitialised;
    } else if (!blob && fromMemory) {
        size = memoryLength;
        if (withData)
            result = readAndVerify(type, deviceId, nullptr);
    } else if (!blob) {
        file = openRegularFile(path);
        struct stat info {};
        if (!file || fstat(fileno(file), &info) != 0) {
            result = FileAccessFailed;
        } else if (static_cast<uint64_t>(info.st_size) > kMaximumBlobLength) {
            // Compared in 64 bits before size is narrowed: a file of 4294967396 bytes would
            // otherwise pass as 100.
            result = InvalidBlobLength;
        } else {
            size = static_cast<uint32_t>(info.st_size);
            if (withData)
                result = readAndVerify(type, deviceId, file);
        }
    }
    if (result == OK)
        result = scan(type, deviceId, out, withData, file);
    else
        FreeResourceList(out);
    // Closed only now, because a headers-only scan reads its headers from the open file.
    if (file)
        std::fclose(file);
    return result;
}

ErrorCode FirmwareUnpacker::scan(DeviceIdType type, uint32_t deviceId, ResourceList& out, bool withData,
                                 FILE* file)
{
    FreeResourceList(out);
    // A package with nothing after its digest has no records; that is a success with an empty
    // list.
    if (size <= kDigestLength)
        return OK;

    // Also releases matches already collected, so a bad later record leaves no partial list.
    auto fail = [&out](ErrorCode code) {
        FreeResourceList(out);
        return code;
    };

    uint32_t recordOffset = kDigestLength;
    while (recordOffset < size) {
        uint8_t bytes[kResourceHeaderLength];
        ResourceInfoHeader header;
        // recordOffset is below size here, so the subtraction cannot wrap; a tail too short for a
        // header is refused.
        if (size - recordOffset < kResourceHeaderLength || !readAt(file, recordOffset, bytes, kResourceHeaderLength))
            return fail(InvalidResourceHeader);
        // The sum is made in 64 bits: offset 0x100 plus length 0xFFFFFF80 would wrap to 0x80 and
        // seem to fit.
        if (!unpackResourceHeader(bytes, header) ||
            static_cast<uint64_t>(recordOffset) + header.recordLength > size)
            return fail(InvalidResourceHeader);

        const uint32_t dataStart = recordOffset + header.headerLength;
        uint32_t deviceOffset = recordOffset + kResourceHeaderLength;
        bool matched = false;
        bool headerVersioned = false;
        DeviceInfoHeader device;
        // Device headers fill the space up to the data. The fixed-size read may run past a short
        // one into what follows it, so it is checked against the package's end.
        while (deviceOffset < dataStart) {
            uint8_t deviceBytes[kDeviceHeaderReadLength];
            if (size - deviceOffset < kDeviceHeaderReadLength ||
                !readAt(file, deviceOffset, deviceBytes, kDeviceHeaderReadLength))
                return fail(InvalidDeviceHeader);
            if (!unpackDeviceHeader(deviceBytes, device))
                return fail(InvalidDeviceHeader);
            headerVersioned = headerVersioned || namesHeaderVersionedPart(device);
            // The first match ends the walk, so a record gives at most one resource, and device
            // keeps the matching header for the fields copied below.
            if (device.device_id_type == type && device.device_id == deviceId) {
                matched = true;
                break;
            }
            deviceOffset += device.length;
        }
        // Runs for records of other devices too, so one inconsistent record refuses the whole
        // package. FileStore::checkPackage depends on this when it asks for identifier 0.
        if (withData) {
            const ErrorCode consistency = checkRecord(header, dataStart, headerVersioned);
            if (consistency != OK)
                return fail(consistency);
        }

        if (matched) {
            Resource* resource = new (std::nothrow) Resource;
            if (!resource)
                return fail(InvalidDeviceHeader);
            resource->version = header.version;
            resource->Hash = header.Hash;
            // Bit 0 wins over bit 1: flags 3 gives FormatXsvf, and neither bit gives FormatBinary.
            resource->format = (header.flags & 1) ? FormatXsvf : (header.flags & 2) ? FormatXmega : FormatBinary;
            resource->compressed = header.compressed;
            resource->device_id_type = type;
            resource->device_id = deviceId;
            resource->target_sub_id = device.target_sub_id;
            resource->target_id = device.target_id;
            resource->resource_id = device.resource_id;
            resource->address_offset = device.address_offset;
            resource->uncompressedLength = header.uncompressedLength;
            if (withData) {
                // The checked package bytes themselves, not a copy of them.
                const uint32_t length = header.recordLength - header.headerLength;
                // Sharing blobOwner keeps the bytes alive after the unpacker is gone, as
                // FileStore::getResources needs with its local one; a single resource holds the
                // whole package in memory.
                resource->shareData(blobOwner, blob + dataStart, length);
            }
            out.push_back(resource);
        }
        recordOffset += header.recordLength;
    }
    return OK;
}

} // namespace OVDFirmwarePackage
