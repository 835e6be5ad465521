// Fuzz entry for the firmware package reader: any bytes as a package, read in both modes
// for the Pixavon's device id, every matching image inflated. Each input is also tried with a
// correct digest, so the full mode gets past the digest check.

#include "firmwareunpacker.h"
#include "packagekey.h"
#include "pixavonusbids.h"
#include "resource.h"
#include "sonix.h"
#include "sha2.h"

#include <vector>

namespace {

void readPackage(const uint8_t* data, size_t size)
{
    using namespace OVDFirmwarePackage;
    for (bool full : {false, true}) {
        FirmwareUnpacker unpacker;
        // In memory: the reader's file access is covered by its tests, and a file per input
        // would cost more than the parsing.
        unpacker.initFromMemory(data, static_cast<uint32_t>(size));
        ResourceList resources;
        const ErrorCode code = full ? unpacker.queryResources(USB, OVD::USB::kPixavonPackageDeviceId, resources)
                                    : unpacker.queryHeaders(USB, OVD::USB::kPixavonPackageDeviceId, resources);
        (void)FirmwarePackageErrorString(code);
        for (Resource* resource : resources) {
            const uint8_t* image = resource->getResourceData();
            const uint32_t length = resource->getResourceDataLength();
            if (image)
                OVD::Pixavon::FirmwareUpdate::Sonix::verifyFirmware(image, length, nullptr, nullptr);
        }
        FreeResourceList(resources);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readPackage(data, size);
    if (size >= 32) {
        std::vector<uint8_t> signedCopy(data, data + size);
        OVDFirmwarePackage::Sha2().getSha2(OVDFirmwarePackage::kPackageKey, OVDFirmwarePackage::kPackageKeyLength,
                                           signedCopy.data() + 32, size - 32, signedCopy.data());
        readPackage(signedCopy.data(), size);
    }
    return 0;
}
