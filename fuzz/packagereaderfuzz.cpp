// Fuzz entry for the firmware package reader: any bytes as a package file, read in both modes
// for the Pixavon's device id, every matching image inflated. Each input is also tried with a
// correct digest, so the full mode gets past the digest check.

#include "firmwareunpacker.h"
#include "packagekey.h"
#include "pixavonusbids.h"
#include "resource.h"
#include "sonix.h"
#include "sha2.h"

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void readPackage(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/pixavon-fuzz-" + std::to_string(getpid()) + ".bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);

    using namespace OVDFirmwarePackage;
    for (bool full : {false, true}) {
        FirmwareUnpacker unpacker;
        unpacker.init(path);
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
    std::remove(path.c_str());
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
