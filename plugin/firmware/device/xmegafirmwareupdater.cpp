#include "xmegafirmwareupdater.h"

#include "imagestream.h"
#include "sonix.h"

#include <boost/algorithm/searching/knuth_morris_pratt.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace OVD::Pixavon::FirmwareUpdate {

using namespace OVDFirmwarePackage;
using OVD::USB::PixavonXmegaUSBDevice;

std::unique_ptr<XmegaFirmwareUpdater> XmegaFirmwareUpdater::Create(PixavonXmegaUSBDevice* device)
{
    uint16_t vendor = 0, product = 0;
    if (!device || !device->getVendorId(vendor) || !device->getProductId(product))
        return nullptr;
    const FirmwarePart* table = GetFirmwareParts(product);
    if (!table)
        return nullptr;
    return std::unique_ptr<XmegaFirmwareUpdater>(
        new (std::nothrow) XmegaFirmwareUpdater(device, vendor, product, table, CountFirmwareParts(table)));
}

XmegaFirmwareUpdater::XmegaFirmwareUpdater(PixavonXmegaUSBDevice* device, uint16_t vendorId, uint16_t productId,
                                           const FirmwarePart* parts, int partCount)
    : vendorId(vendorId), productId(productId), device(device), eepromAccess(*device), parts(parts),
      partCount(partCount), deviceVersion(*device)
{
}

XmegaFirmwareUpdater::~XmegaFirmwareUpdater() { FreeResourceList(resources); }

bool XmegaFirmwareUpdater::isUpdatable(int index) const { return validIndex(index) && parts[index].updatable; }

const char* XmegaFirmwareUpdater::firmwareDescription(int index) const
{
    return validIndex(index) ? parts[index].description : "Unknown";
}

int XmegaFirmwareUpdater::getFirmwareIndexByDescrition(const char* description) const
{
    for (int i = 0; description && i < partCount; ++i)
        if (std::strcmp(parts[i].description, description) == 0)
            return i;
    return -1;
}

bool XmegaFirmwareUpdater::eepromVersion(int index, uint32_t& value)
{
    if (!validIndex(index))
        return false;
    if (std::strcmp(parts[index].description, "FPGA") == 0)
        return deviceVersion.get(DeviceVersion::FPGA, value);
    if (std::strcmp(parts[index].description, "CPU") == 0)
        return deviceVersion.get(DeviceVersion::CPU, value);
    return false;
}

bool XmegaFirmwareUpdater::resourceVersion(int index, uint32_t& value)
{
    if (!fileStore || !validIndex(index))
        return false;
    ResourceList headers;
    fileStore->getResources(headers, OVDFirmwarePackage::USB, deviceId(), false);
    bool found = false;
    for (const Resource* resource : headers) {
        if (resource->resource_id == index) {
            value = resource->version;
            found = true;
            break;
        }
    }
    FreeResourceList(headers);
    return found;
}

bool XmegaFirmwareUpdater::releaseVersion(std::string& out) { return deviceVersion.get(DeviceVersion::Release, out); }

uint32_t XmegaFirmwareUpdater::firmwareSize(int index)
{
    // The size the image declares: planning a run inflates nothing, so no image is held twice
    // and none is inflated before its place has been checked.
    if (!fileStore || !validIndex(index))
        return 0;
    for (Resource* resource : resources)
        if (resource->resource_id == index)
            return resource->uncompressedLength;
    return 0;
}

void XmegaFirmwareUpdater::startUpdates()
{
    deviceVersion.reset();
    cancelRequested = false;
    eepromAccess.clearStop();
    failure = UpdateFailure::None;
    FreeResourceList(resources);
    if (fileStore)
        fileStore->getResources(resources, OVDFirmwarePackage::USB, deviceId(), true);
}

void XmegaFirmwareUpdater::endUpdates()
{
    FreeResourceList(resources);
    deviceVersion.reset();
}

bool XmegaFirmwareUpdater::cancel()
{
    cancelRequested = true;
    return eepromAccess.cancel();
}

void XmegaFirmwareUpdater::setDeviceUuid(const OVD::USB::XmegaUSBDevice::UUID& uuid)
{
    deviceUuid = uuid.bytes;
    uuidKnown = true;
}

bool XmegaFirmwareUpdater::uuidForCopy(ConstantsBackup::Uuid& uuid)
{
    if (!uuidKnown) {
        OVD::USB::XmegaUSBDevice::UUID read;
        if (!device->getDeviceUUID(read))
            return false;
        setDeviceUuid(read);
    }
    uuid = deviceUuid;
    return true;
}

bool XmegaFirmwareUpdater::fail(UpdateFailure reason)
{
    failure = cancelRequested ? UpdateFailure::Cancelled : reason;
    return false;
}

bool XmegaFirmwareUpdater::failFromDevice()
{
    if (cancelRequested)
        return fail(UpdateFailure::Cancelled);
    if (!device->isStillAttached())
        return fail(UpdateFailure::Unplugged);
    if (eepromAccess.wasSessionRefused())
        return fail(UpdateFailure::DeviceBusy);
    return fail(UpdateFailure::NotResponding);
}

void XmegaFirmwareUpdater::regionOf(const FirmwarePart& row, uint64_t eepromSize, uint64_t& start,
                                    uint64_t& end) const
{
    start = row.address;
    end = eepromSize ? eepromSize : UINT64_MAX;
    for (int i = 0; i < partCount; ++i) {
        const FirmwarePart& other = parts[i];
        if (other.eeprom == row.eeprom && other.address > row.address && other.address < end)
            end = other.address;
    }
}

bool XmegaFirmwareUpdater::imageFits(const FirmwarePart& row, const Resource& resource, uint64_t eepromSize) const
{
    uint64_t start = 0, end = 0;
    regionOf(row, eepromSize, start, end);
    const uint64_t first = resource.address_offset;
    const uint64_t length = resource.uncompressedLength;
    return resource.target_id == row.eeprom && length != 0 && first >= start && first <= end &&
           length <= end - first;
}

bool XmegaFirmwareUpdater::imagesFit(int index)
{
    if (!validIndex(index))
        return false;
    // The device's geometry too: an image that runs past the end of its EEPROM is refused before
    // any part of the run erases anything.
    XmegaEepromAccess::Session session(eepromAccess);
    for (const Resource* resource : resources) {
        if (resource->resource_id != index)
            continue;
        if (!imageFits(parts[index], *resource, 0))
            return fail(UpdateFailure::ImageRefused);
        const uint64_t eepromSize = eepromAccess.totalSize(resource->target_id);
        if (eepromSize == 0 || eepromAccess.pageSize(resource->target_id) == 0)
            return failFromDevice();
        if (!imageFits(parts[index], *resource, eepromSize))
            return fail(UpdateFailure::ImageRefused);
        ImageScan scanned;
        if (const UpdateFailure refused = scanImage(parts[index], *resource, scanned); refused != UpdateFailure::None)
            return fail(refused);
    }
    return true;
}

UpdateFailure XmegaFirmwareUpdater::checkImages(int index)
{
    failure = UpdateFailure::None;
    if (imagesFit(index))
        return UpdateFailure::None;
    return failure == UpdateFailure::None ? UpdateFailure::ImageRefused : failure;
}

bool XmegaFirmwareUpdater::copyPlaceReady()
{
    const int index = getFirmwareIndexByDescrition("CONST");
    if (index < 0)
        return true;
    {
        // The sector the stamp rewrites lies on the device.
        XmegaEepromAccess::Session session(eepromAccess);
        const FirmwarePart& row = parts[index];
        const uint32_t sector = eepromAccess.sectorSize(row.eeprom);
        const uint64_t eepromSize = eepromAccess.totalSize(row.eeprom);
        if (sector == 0 || eepromSize == 0)
            return failFromDevice();
        if (static_cast<uint64_t>(row.address) + sector > eepromSize)
            return fail(UpdateFailure::ImageRefused);
    }
    if (ConstantsBackup::prepare())
        return true;
    return fail(UpdateFailure::CopyNotKept);
}

UpdateFailure XmegaFirmwareUpdater::update(int index, UpdateProgress& progress)
{
    failure = UpdateFailure::None;
    if (updateImages(index, progress))
        return UpdateFailure::None;
    return failure == UpdateFailure::None ? UpdateFailure::NotResponding : failure;
}

bool XmegaFirmwareUpdater::updateImages(int index, UpdateProgress& progress)
{
    if (!validIndex(index))
        return false;
    if (cancelRequested)
        return fail(UpdateFailure::Cancelled);
    // A step per image, by its length, and the stamp (one sector, about as long as a small image).
    double imagesLength = 0;
    for (const Resource* resource : resources) {
        if (resource->resource_id == index) {
            progress.addStep(resource->uncompressedLength);
            imagesLength += resource->uncompressedLength;
        }
    }
    progress.addStep(imagesLength / 50.0, UpdatePhase::Stamp);
    bool matched = false;
    for (Resource* resource : resources) {
        if (resource->resource_id != index)
            continue;
        matched = true;
        if (!updatePart(parts[index], *resource, progress.nextStep()))
            return false;
    }
    if (!matched)
        return fail(UpdateFailure::PackageDamaged);
    // No stamp is started after a cancel.
    if (cancelRequested)
        return fail(UpdateFailure::Cancelled);
    progress.nextStep();
    const bool stamped = updateConstants();
    if (stamped)
        progress.finish();
    return stamped;
}

namespace {

// The weights of writing an image (erase and transfer) and of reading it back.
constexpr double kWriteWeight = 2.0;
constexpr double kVerifyWeight = 1.0;
// Read-back moves this much per read request (a whole number of 32 KiB chunks).
constexpr uint32_t kReadBackPiece = 256 * 1024;
// The image is looked through this much at a time before it is written.
constexpr uint32_t kScanPiece = 64 * 1024;

// Calls copy(offset in the piece, offset from `from`, count) for the part of the image's bytes
// [from, from + length) that lies in the piece of `count` bytes at image offset `at`.
template <typename Copy>
void overlap(uint32_t at, uint32_t count, uint32_t from, uint32_t length, const Copy& copy)
{
    const uint64_t start = std::max<uint64_t>(at, from);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(at) + count, static_cast<uint64_t>(from) + length);
    if (start < end)
        copy(static_cast<uint32_t>(start - at), static_cast<uint32_t>(start - from), static_cast<uint32_t>(end - start));
}

} // namespace

bool XmegaFirmwareUpdater::readBackMatches(uint8_t eeprom, uint32_t address, const ChunkSource& expected,
                                           uint32_t length, UpdateProgress* progress)
{
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kReadBackPiece]);
    std::unique_ptr<uint8_t[]> wanted(new (std::nothrow) uint8_t[kReadBackPiece]);
    if (!piece || !wanted)
        return fail(UpdateFailure::ImageRefused);
    eepromAccess.setProgress(nullptr);
    for (uint32_t done = 0; done < length;) {
        const uint32_t size = std::min(kReadBackPiece, length - done);
        if (!eepromAccess.read(eeprom, address + done, piece.get(), size))
            return failFromDevice();
        if (!expected(wanted.get(), size))
            return fail(UpdateFailure::PackageDamaged);
        // A piece that differs is read once more: a byte spoilt on its way to this computer
        // reads right the second time, one spoilt in the EEPROM does not.
        if (std::memcmp(piece.get(), wanted.get(), size) != 0) {
            if (!eepromAccess.read(eeprom, address + done, piece.get(), size))
                return failFromDevice();
            if (std::memcmp(piece.get(), wanted.get(), size) != 0)
                return fail(UpdateFailure::VerifyFailed);
        }
        done += size;
        if (progress)
            progress->setFraction(static_cast<double>(done) / length);
    }
    return true;
}

UpdateFailure XmegaFirmwareUpdater::scanImage(const FirmwarePart& row, const Resource& resource, ImageScan& out) const
{
    const uint32_t length = resource.uncompressedLength;
    const bool sonix = row.imageKind == FirmwarePart::SonixImage;
    const bool embedded = row.versionSource == FirmwarePart::EmbeddedChecksum;
    const uint8_t* marker = reinterpret_cast<const uint8_t*>(kEmbeddedChecksumMarker);
    const uint32_t markerLength = kEmbeddedChecksumMarkerLength;
    ImageStream stream(resource);
    std::unique_ptr<uint8_t[]> scan(new (std::nothrow) uint8_t[markerLength + kScanPiece]);
    if (!scan)
        return UpdateFailure::ImageRefused;
    out = ImageScan();
    if (sonix && length >= Sonix::kMinimumImageLength)
        out.block.resize(Sonix::kBlockLength);
    uint8_t field[4] = {};
    uint32_t carried = 0; // the last bytes of the previous piece, in case the marker spans two
    while (stream.position() < length) {
        const uint32_t at = stream.position();
        const uint32_t count = std::min(kScanPiece, length - at);
        uint8_t* piece = scan.get() + carried;
        if (!stream.read(piece, count))
            return UpdateFailure::PackageDamaged;
        if (!out.block.empty())
            overlap(at, count, Sonix::kConfigOffset, Sonix::kBlockLength,
                    [&](uint32_t in, uint32_t to, uint32_t n) { std::memcpy(out.block.data() + to, piece + in, n); });
        if (embedded && !out.markerFound) {
            const uint8_t* begin = scan.get();
            const uint8_t* end = piece + count;
            const auto found = boost::algorithm::knuth_morris_pratt_search(begin, end, marker, marker + markerLength);
            if (found.first != end) {
                out.markerFound = true;
                out.checksumAt = at - carried + static_cast<uint32_t>(found.second - begin);
            } else {
                carried = std::min<uint32_t>(markerLength - 1, static_cast<uint32_t>(end - begin));
                std::memmove(scan.get(), end - carried, carried);
            }
        }
        if (out.markerFound)
            overlap(at, count, out.checksumAt, 4, [&](uint32_t in, uint32_t to, uint32_t n) { std::memcpy(field + to, piece + in, n); });
    }
    if (length == 0)
        return UpdateFailure::PackageDamaged;
    // The version the device will report is the checksum after the marker: a record that says
    // another would complete and then be offered again for ever.
    if (out.markerFound && length - out.checksumAt >= 4) {
        const uint32_t embeddedVersion = uint32_t(field[0]) << 24 | uint32_t(field[1]) << 16 | uint32_t(field[2]) << 8 | field[3];
        if (embeddedVersion != resource.version) {
            std::fprintf(stderr, "*** %s[%d]: the package's record says version 0x%08x, its %s image holds 0x%08x\n",
                         __func__, __LINE__, resource.version, row.description, embeddedVersion);
            return UpdateFailure::PackageDamaged;
        }
    }
    return UpdateFailure::None;
}

// The image is never whole in memory: it is inflated (when compressed) a piece at a time, once
// to be checked and looked through, once as it is written and once more for the read-back.
// What differs from the package's bytes (the Sonix block with this device's serial, the version
// field written as all ones first) is kept in small buffers and laid over the pieces.
bool XmegaFirmwareUpdater::updatePart(const FirmwarePart& row, const Resource& resource, UpdateProgress& progress)
{
    progress.addStep(kWriteWeight);
    if (verifyWrites)
        progress.addStep(kVerifyWeight, UpdatePhase::Verify);

    // The image's place is checked before anything is inflated, allocated or erased.
    if (!imageFits(row, resource, 0))
        return fail(UpdateFailure::ImageRefused);

    XmegaEepromAccess::Session session(eepromAccess);
    const uint32_t page = eepromAccess.pageSize(resource.target_id);
    const uint64_t eepromSize = eepromAccess.totalSize(resource.target_id);
    if (page == 0 || eepromSize == 0)
        return failFromDevice();
    if (!imageFits(row, resource, eepromSize))
        return fail(UpdateFailure::ImageRefused);

    const uint32_t length = resource.uncompressedLength;
    const bool sonix = row.imageKind == FirmwarePart::SonixImage;
    const bool embedded = row.versionSource == FirmwarePart::EmbeddedChecksum;

    // Looked through whole first: nothing is erased for an image that does not inflate to its
    // declared length or whose version field is not its record's, and the Sonix block and the
    // checksum's place are known before writing.
    ImageScan scanned;
    if (const UpdateFailure refused = scanImage(row, resource, scanned); refused != UpdateFailure::None)
        return fail(refused);
    ImageStream stream(resource);
    std::vector<uint8_t>& block = scanned.block;
    const bool markerFound = scanned.markerFound;
    const uint32_t checksumAt = scanned.checksumAt;

    if (sonix) {
        if (block.empty() || !Sonix::verifyBlock(block.data(), nullptr, nullptr))
            return fail(UpdateFailure::ImageRefused);
        uint16_t serial[Sonix::kSerialCharacters];
        if (!Sonix::getSerialFromUUID(device.get(), serial))
            return failFromDevice();
        Sonix::patchBlock(block.data(), serial);
    }

    const uint32_t twoPages = 2 * page;
    std::unique_ptr<uint8_t[]> saved(new (std::nothrow) uint8_t[twoPages]);
    if (!saved)
        return fail(UpdateFailure::ImageRefused);
    uint32_t saveOffset = 0;
    uint32_t saveLength = 0;
    uint32_t fieldOffset = 0;
    uint32_t fieldLength = 0;

    if (row.versionSource == FirmwarePart::HeaderVersion) {
        if (length < 4)
            return fail(UpdateFailure::ImageRefused);
        saveLength = std::min(length - 2, twoPages);
        fieldOffset = 2;
        fieldLength = 2;
    } else if (embedded) {
        if (!markerFound || length - checksumAt < 4)
            return fail(UpdateFailure::ImageRefused);
        saveOffset = checksumAt - checksumAt % page;
        saveLength = std::min(length - saveOffset, twoPages);
        fieldOffset = checksumAt;
        fieldLength = 4;
    }

    // The image as the device is to hold it in the end: the package's bytes with the patched
    // Sonix block laid over them.
    auto finalBytes = [&](uint8_t* out, uint32_t count) {
        const uint32_t at = stream.position();
        if (!stream.read(out, count))
            return false;
        if (!block.empty())
            overlap(at, count, Sonix::kConfigOffset, Sonix::kBlockLength,
                    [&](uint32_t in, uint32_t from, uint32_t n) { std::memcpy(out + in, block.data() + from, n); });
        return true;
    };
    // The main write: those bytes, the pages around the version field kept on the way for the
    // small write after it, the field itself all ones.
    bool sourceFailed = false;
    const ChunkSource writeSource = [&](uint8_t* out, uint32_t count) {
        const uint32_t at = stream.position();
        if (!finalBytes(out, count)) {
            sourceFailed = true;
            return false;
        }
        overlap(at, count, saveOffset, saveLength,
                [&](uint32_t in, uint32_t into, uint32_t n) { std::memcpy(saved.get() + into, out + in, n); });
        overlap(at, count, fieldOffset, fieldLength, [&](uint32_t in, uint32_t, uint32_t n) { std::memset(out + in, 0xFF, n); });
        return true;
    };

    // What the main write leaves: the final bytes with the version field all ones.
    const ChunkSource writtenBytes = [&](uint8_t* out, uint32_t count) {
        const uint32_t at = stream.position();
        if (!finalBytes(out, count))
            return false;
        overlap(at, count, fieldOffset, fieldLength, [&](uint32_t in, uint32_t, uint32_t n) { std::memset(out + in, 0xFF, n); });
        return true;
    };

    eepromAccess.setProgress(&progress.nextStep());
    const bool written = eepromAccess.writeFrom(resource.target_id, resource.address_offset, length, writeSource, true);
    eepromAccess.setProgress(nullptr);
    if (!written)
        return sourceFailed ? fail(UpdateFailure::PackageDamaged) : failFromDevice();
    // A stop before the small write that completes the part leaves its version field reading
    // all ones, and so does a read-back that finds a difference: the part stays offered, and the
    // next run writes it again. The true field goes on only after the image has read back right.
    if (cancelRequested)
        return fail(UpdateFailure::Cancelled);
    if (verifyWrites) {
        UpdateProgress& verifyProgress = progress.nextStep();
        if (!stream.rewind())
            return fail(UpdateFailure::PackageDamaged);
        if (!readBackMatches(resource.target_id, resource.address_offset, writtenBytes, length, &verifyProgress))
            return false;
        if (cancelRequested)
            return fail(UpdateFailure::Cancelled);
    }
    if (saveLength != 0 && !writeVersionField(resource.target_id, resource.address_offset + saveOffset, saved.get(),
                                              saveLength, fieldOffset - saveOffset, fieldLength))
        return false;
    if (!session.close())
        return failFromDevice();
    progress.finish();
    return true;
}

bool XmegaFirmwareUpdater::writeVersionField(uint8_t eeprom, uint32_t address, const uint8_t* pages, uint32_t length,
                                             uint32_t fieldAt, uint32_t fieldLength)
{
    if (!eepromAccess.write(eeprom, address, pages, length, false))
        return failFromDevice();
    if (!verifyWrites)
        return true;
    if (readBackMatches(eeprom, address, XmegaEepromAccess::copyFrom(pages), length, nullptr))
        return true;
    if (failure != UpdateFailure::VerifyFailed)
        return false;
    // The pages around the field did not take: the field may read as current over wrong bytes.
    // Programming only clears bits, so writing the field as zeros (a version no package has)
    // keeps the part offered without an erase.
    std::vector<uint8_t> cleared(pages, pages + length);
    std::fill(cleared.begin() + fieldAt, cleared.begin() + fieldAt + fieldLength, 0);
    if (!eepromAccess.write(eeprom, address, cleared.data(), length, false))
        std::fprintf(stderr, "*** %s[%d]: the version field over a failed write could not be cleared\n", __func__,
                     __LINE__);
    return fail(UpdateFailure::VerifyFailed);
}

namespace {

bool stampHolds(const uint8_t* area)
{
    const uint32_t words[2] = {0, XmegaFirmwareUpdater::kStampedRelease};
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 4; ++b)
            if (area[4 * w + b] != static_cast<uint8_t>(words[w] >> (8 * b)))
                return false;
    return true;
}

void applyStamp(uint8_t* area)
{
    const uint32_t words[2] = {0, XmegaFirmwareUpdater::kStampedRelease};
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 4; ++b)
            area[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}

// Whether an interrupted rewrite of the sector (an erase, then the stamped bytes written page by
// page) can have left it as it is: each page still as saved, erased, written, or written up to
// some byte and erased after it. Anything else was changed by someone else.
bool leftByRewrite(const std::vector<uint8_t>& sector, const std::vector<uint8_t>& saved,
                   const std::vector<uint8_t>& stamped, uint32_t page)
{
    for (size_t at = 0; at < sector.size(); at += page) {
        const size_t end = std::min(sector.size(), at + page);
        const auto first = sector.begin() + static_cast<long>(at);
        const auto last = sector.begin() + static_cast<long>(end);
        if (std::equal(first, last, saved.begin() + static_cast<long>(at)))
            continue;
        // The longest prefix as written, then nothing but erased bytes.
        const auto written = std::mismatch(first, last, stamped.begin() + static_cast<long>(at)).first;
        if (!std::all_of(written, last, [](uint8_t b) { return b == 0xFF; }))
            return false;
    }
    return true;
}

// Reads tried before the sector's bytes are taken as unreadable.
constexpr int kSectorReads = 4;
// Rewrites of the sector from the copy when it does not read back right.
constexpr int kSectorRewrites = 3;

} // namespace

bool XmegaFirmwareUpdater::readSteadily(uint8_t eeprom, uint32_t address, std::vector<uint8_t>& bytes)
{
    // The bytes are kept (and written back) only once two reads agree: a byte spoilt on its way
    // to this computer is not taken for the device's.
    std::vector<uint8_t> again(bytes.size());
    if (!eepromAccess.read(eeprom, address, bytes.data(), static_cast<uint32_t>(bytes.size())))
        return failFromDevice();
    for (int read = 1; read < kSectorReads; ++read) {
        if (!eepromAccess.read(eeprom, address, again.data(), static_cast<uint32_t>(again.size())))
            return failFromDevice();
        if (again == bytes)
            return true;
        bytes.swap(again);
    }
    return fail(UpdateFailure::VerifyFailed);
}

bool XmegaFirmwareUpdater::rewriteSector(uint8_t eeprom, uint32_t address, const std::vector<uint8_t>& bytes)
{
    // A sector that does not read back right is written again from the copy at once: the copy
    // on disk is the device's data, the sector only becomes it again by a rewrite.
    XmegaEepromAccess::Uninterruptible whole(eepromAccess);
    for (int attempt = 0; attempt < kSectorRewrites; ++attempt) {
        if (!eepromAccess.write(eeprom, address, bytes.data(), static_cast<uint32_t>(bytes.size()), true))
            return failFromDevice();
        if (readBackMatches(eeprom, address, XmegaEepromAccess::copyFrom(bytes.data()),
                            static_cast<uint32_t>(bytes.size()), nullptr))
            return true;
        if (failure != UpdateFailure::VerifyFailed)
            return false;
        failure = UpdateFailure::None;
    }
    return fail(UpdateFailure::VerifyFailed);
}

bool XmegaFirmwareUpdater::updateConstants()
{
    XmegaEepromAccess::Session session(eepromAccess);
    const int index = getFirmwareIndexByDescrition("CONST");
    if (index < 0)
        return true;
    const FirmwarePart& row = parts[index];
    const uint32_t sector = eepromAccess.sectorSize(row.eeprom);
    if (sector == 0)
        return failFromDevice();
    ConstantsBackup::Copy copy;
    copy.eeprom = row.eeprom;
    copy.address = row.address;
    copy.bytes.resize(sector);
    eepromAccess.setProgress(nullptr);
    if (!readSteadily(row.eeprom, row.address, copy.bytes))
        return false;
    // Already stamped (a second part of the same run, or a run before): nothing to erase.
    if (stampHolds(copy.bytes.data()))
        return session.close() || failFromDevice();

    // The sector's bytes exist nowhere else: a copy on disk first, or no erase at all.
    ConstantsBackup::Uuid uuid{};
    if (!uuidForCopy(uuid))
        return failFromDevice();
    if (!ConstantsBackup::save(uuid, copy))
        return fail(UpdateFailure::CopyNotKept);
    std::vector<uint8_t> stamped = copy.bytes;
    applyStamp(stamped.data());
    if (!rewriteSector(row.eeprom, row.address, stamped))
        return false;
    ConstantsBackup::remove(uuid);
    return session.close() || failFromDevice();
}

bool XmegaFirmwareUpdater::packageDamaged(std::string& error) const
{
    if (!fileStore)
        return false;
    const FileStore::PackageCheck check = fileStore->checkPackage();
    if (check.kind != FileStore::PackageCheck::Damaged)
        return false;
    error = check.error;
    return true;
}

bool XmegaFirmwareUpdater::hasPackageFirmware() const
{
    if (!fileStore)
        return false;
    ResourceList headers;
    fileStore->getResources(headers, OVDFirmwarePackage::USB, deviceId(), false);
    const bool found = !headers.empty();
    FreeResourceList(headers);
    return found;
}

bool XmegaFirmwareUpdater::hasPendingConstants()
{
    return uuidKnown && ConstantsBackup::exists(deviceUuid);
}

XmegaFirmwareUpdater::RestoreResult XmegaFirmwareUpdater::setAsideUnusable(const ConstantsBackup::Uuid& uuid,
                                                                          RestoreMode mode)
{
    const std::string path = ConstantsBackup::pathFor(uuid);
    if (mode != RestoreMode::Anyway) {
        if (mode == RestoreMode::Normal)
            std::fprintf(stderr, "*** %s[%d]: the saved device data for this Pixavon is unusable; it is kept in %s\n",
                         __func__, __LINE__, path.c_str());
        return RestoreResult::Unusable;
    }
    if (!ConstantsBackup::setAside(uuid)) {
        failure = UpdateFailure::CopyNotKept;
        return RestoreResult::Failed;
    }
    std::fprintf(stderr, "*** %s[%d]: the unusable saved device data was set aside as %s%s\n", __func__, __LINE__,
                 path.c_str(), ConstantsBackup::kSetAsideSuffix);
    return RestoreResult::SetAside;
}

XmegaFirmwareUpdater::RestoreResult XmegaFirmwareUpdater::restorePendingConstants(UpdateFailure& why, RestoreMode mode)
{
    failure = UpdateFailure::None;
    const RestoreResult result = restorePendingConstants(mode);
    why = result == RestoreResult::Failed
              ? (failure == UpdateFailure::None ? UpdateFailure::NotResponding : failure)
              : UpdateFailure::None;
    return result;
}

XmegaFirmwareUpdater::RestoreResult XmegaFirmwareUpdater::restorePendingConstants(RestoreMode mode)
{
    const bool anyway = mode == RestoreMode::Anyway;
    const bool assess = mode == RestoreMode::Assess;
    ConstantsBackup::Uuid uuid{};
    if (!uuidForCopy(uuid) || !ConstantsBackup::exists(uuid))
        return RestoreResult::NothingToDo;
    ConstantsBackup::Copy copy;
    const int index = getFirmwareIndexByDescrition("CONST");
    if (!ConstantsBackup::load(uuid, copy) || index < 0 || copy.eeprom != parts[index].eeprom ||
        copy.address != parts[index].address) {
        // Damaged, or not for this part: nothing trustworthy to write back. It stays where it
        // is until the user has it set aside (then the device may be written again).
        return setAsideUnusable(uuid, mode);
    }
    failure = UpdateFailure::None;
    XmegaEepromAccess::Session session(eepromAccess);
    const uint32_t sector = eepromAccess.sectorSize(copy.eeprom);
    const uint32_t page = eepromAccess.pageSize(copy.eeprom);
    if (sector == 0 || page == 0) {
        failFromDevice();
        return RestoreResult::Failed;
    }
    if (sector != copy.bytes.size())
        return setAsideUnusable(uuid, mode);
    std::vector<uint8_t> current(sector);
    eepromAccess.setProgress(nullptr);
    if (!readSteadily(copy.eeprom, copy.address, current))
        return RestoreResult::Failed;
    std::vector<uint8_t> stamped = copy.bytes;
    applyStamp(stamped.data());
    if (current == stamped) {
        // The stamp finished; only dropping the copy did not.
        if (assess)
            return RestoreResult::NothingToDo;
        ConstantsBackup::remove(uuid);
        return session.close() ? RestoreResult::NothingToDo : RestoreResult::Failed;
    }
    if (!anyway && !leftByRewrite(current, copy.bytes, stamped, page)) {
        // The sector holds something this host did not write: leave it, and the copy too, until
        // the user decides.
        if (!assess)
            std::fprintf(stderr, "*** %s[%d]: the device data changed since it was saved; not written back (copy kept in %s)\n",
                     __func__, __LINE__, ConstantsBackup::pathFor(uuid).c_str());
        return RestoreResult::Kept;
    }
    if (assess)
        return session.close() ? RestoreResult::Restored : RestoreResult::Failed;
    if (!rewriteSector(copy.eeprom, copy.address, stamped))
        return RestoreResult::Failed;
    ConstantsBackup::remove(uuid);
    deviceVersion.reset();
    if (!session.close()) {
        failFromDevice();
        return RestoreResult::Failed;
    }
    return RestoreResult::Restored;
}

} // namespace OVD::Pixavon::FirmwareUpdate
