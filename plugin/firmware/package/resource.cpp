/*
 * Holds one image's bytes and inflates them on first request. The bytes are either the resource's
 * own array or a range inside a buffer kept alive by sharedOwner, and dropData() uses that pointer
 * to tell which. Inflating replaces the compressed bytes with an owned array, so later requests
 * return the same buffer. The list functions work on plain pointers, which the list's holder must
 * free.
 */
#include "resource.h"

#include <cstdio>
#include <new>

#include <zlib.h>

namespace OVDFirmwarePackage {

namespace {
// Deflate cannot expand data by more than this factor; a larger declared length can never be
// met, so it is refused before a buffer of that size is requested.
constexpr uint64_t kMaxInflateRatio = 1032;
} // namespace

Resource::~Resource() { dropData(); }

void Resource::dropData()
{
    // Shared bytes lie inside another allocation and must not be deleted here; letting go of the
    // owner is enough.
    if (!sharedOwner)
        delete[] data;
    sharedOwner.reset();
    data = nullptr;
}

void Resource::setData(uint8_t* bytes, uint32_t length)
{
    dropData();
    data = bytes;
    dataLength = length;
}

void Resource::shareData(const std::shared_ptr<uint8_t>& owner, uint8_t* bytes, uint32_t length)
{
    dropData();
    sharedOwner = owner;
    data = bytes;
    dataLength = length;
}

bool Resource::declaresImpossibleLength() const
{
    // The sum is done in 64 bits because 5,000,000 bytes times 1032 already passes the 32-bit
    // range. Ten bytes of data allow at most 10,384 declared bytes.
    return static_cast<uint64_t>(uncompressedLength) > static_cast<uint64_t>(dataLength) * kMaxInflateRatio + 64;
}

bool Resource::inflate()
{
    if (!data || declaresImpossibleLength())
        return false;
    // The extra byte exposes data that is longer than declared: for 100 declared bytes, 101
    // produced fails the comparison below, and still more makes uncompress report a full buffer.
    uint8_t* out = new (std::nothrow) uint8_t[static_cast<size_t>(uncompressedLength) + 1];
    if (!out)
        return false;
    uLongf produced = static_cast<uLongf>(uncompressedLength) + 1;
    const int status = uncompress(out, &produced, data, dataLength);
    if (status != Z_OK || produced != uncompressedLength) {
        delete[] out;
        return false;
    }
    // Only now may the compressed input go, since setData() frees it or drops its share.
    setData(out, uncompressedLength);
    decompressed = true;
    return true;
}

const uint8_t* Resource::getResourceData()
{
    if (compressed && !decompressed) {
        if (!inflate())
            return nullptr;
        return data;
    }
    // A stored image that declares more bytes than it carries is handed out not at all rather
    // than partly or beyond its end.
    if (!data || dataLength < uncompressedLength)
        return nullptr;
    return data;
}

uint32_t Resource::getResourceDataLength() { return getResourceData() ? uncompressedLength : 0; }

void FreeResourceList(ResourceList& list)
{
    for (Resource* resource : list)
        delete resource;
    list.clear();
}

Resource* GetResourceByIndex(const ResourceList& list, int index)
{
    // The sign is tested first, as a negative index would become a huge size_t.
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return nullptr;
    auto it = list.begin();
    std::advance(it, index);
    return *it;
}

void DumpResourceListInfo(const ResourceList& list)
{
    if (list.empty()) {
        std::printf("Empty\n");
        return;
    }
    int n = 0;
    for (const Resource* r : list) {
        const char* format = r->format == FormatBinary ? "BINARY" : r->format == FormatXsvf ? "XSVF" : "XMEGA";
        const char* type = r->device_id_type == PCI ? "PCI" : r->device_id_type == USB ? "USB" : "REV";
        // Numbers printed here start at 1, while GetResourceByIndex() counts from 0.
        std::printf("[Resource %d]\n", ++n);
        std::printf("version = %u\n", r->version);
        std::printf("format = %s\n", format);
        std::printf("Hash = %08X\n", r->Hash);
        std::printf("- device_id_type = %s\n", type);
        std::printf("- device_id = 0x%08X\n", r->device_id);
        std::printf("- resource_id = %d\n", r->resource_id);
        std::printf("- target_id = %d\n", r->target_id);
        std::printf("- target_sub_id = %d\n", static_cast<int>(r->target_sub_id));
        std::printf("- address_offset = %u\n", r->address_offset);
        std::printf("\n");
    }
}

} // namespace OVDFirmwarePackage
