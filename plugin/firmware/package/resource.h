#pragma once
// One firmware image extracted from a package, and the list type that carries them.

#include <cstdint>
#include <list>
#include <memory>

namespace OVDFirmwarePackage {

enum DeviceIdType : uint32_t { PCI = 0, USB = 1, REV = 2 };

enum ResourceFormat : uint32_t { FormatBinary = 0, FormatXsvf = 1, FormatXmega = 2 };

class Resource {
public:
    Resource() = default;
    ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // The image bytes, inflated first if the resource is compressed; null if inflation fails or
    // the resource holds fewer bytes than it declares.
    const uint8_t* getResourceData();
    // `uncompressedLength`, inflating first if needed; 0 whenever getResourceData() is null.
    uint32_t getResourceDataLength();

    // Takes ownership of a buffer made with new[] (replacing any data held).
    void setData(uint8_t* bytes, uint32_t length);
    // Uses `length` bytes at `bytes` inside a buffer that `owner` keeps (the package read once,
    // shared by its resources instead of copied for each); replaces any data held.
    void shareData(const std::shared_ptr<uint8_t>& owner, uint8_t* bytes, uint32_t length);
    // A compressed resource that declares more bytes than its deflate data can inflate to.
    bool declaresImpossibleLength() const;

    uint32_t version = 0;
    uint32_t Hash = 0;
    uint32_t format = FormatBinary;
    uint32_t compressed = 0;
    uint32_t device_id_type = USB;
    uint32_t device_id = 0;
    uint32_t target_sub_id = 0;
    uint8_t target_id = 0;
    uint8_t resource_id = 0;
    uint32_t address_offset = 0;
    uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    uint32_t uncompressedLength = 0;
    bool decompressed = false;

private:
    bool inflate();
    void dropData();

    std::shared_ptr<uint8_t> sharedOwner; // set when `data` lies in a shared buffer
};

// Ordered list of owned resources; the owner frees them with FreeResourceList.
using ResourceList = std::list<Resource*>;

void FreeResourceList(ResourceList& list);
Resource* GetResourceByIndex(const ResourceList& list, int index);
// Debugging print of the list to standard output.
void DumpResourceListInfo(const ResourceList& list);

} // namespace OVDFirmwarePackage
