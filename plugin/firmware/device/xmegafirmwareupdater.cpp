#include "xmegafirmwareupdater.h"

#include "sonix.h"

#include <boost/algorithm/searching/knuth_morris_pratt.hpp>

#include <algorithm>
#include <cstring>
#include <new>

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
    if (!fileStore || !validIndex(index))
        return 0;
    for (Resource* resource : resources)
        if (resource->resource_id == index)
            return resource->getResourceDataLength();
    return 0;
}

void XmegaFirmwareUpdater::startUpdates()
{
    deviceVersion.reset();
    FreeResourceList(resources);
    if (fileStore)
        fileStore->getResources(resources, OVDFirmwarePackage::USB, deviceId(), true);
}

void XmegaFirmwareUpdater::endUpdates()
{
    FreeResourceList(resources);
    deviceVersion.reset();
}

bool XmegaFirmwareUpdater::cancel() { return eepromAccess.cancel(); }

void XmegaFirmwareUpdater::setPhaseCallback(const PhaseFunction& callback)
{
    phase = callback;
    eepromAccess.setPhaseCallback(callback);
}

bool XmegaFirmwareUpdater::update(int index, const ProgressFunction& progress)
{
    if (!validIndex(index))
        return false;
    bool matched = false;
    for (Resource* resource : resources) {
        if (resource->resource_id != index)
            continue;
        matched = true;
        if (!updatePart(parts[index], *resource, progress))
            return false;
    }
    if (!matched)
        return false;
    if (phase)
        phase(UpdatePhase::Stamp);
    return updateConstants();
}

bool XmegaFirmwareUpdater::updatePart(const FirmwarePart& row, Resource& resource, const ProgressFunction& progress)
{
    const uint32_t length = resource.getResourceDataLength();
    const uint8_t* source = resource.getResourceData();
    if (!source || length == 0)
        return false;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[length]);
    if (!image)
        return false;
    std::memcpy(image.get(), source, length);

    if (row.imageKind == FirmwarePart::SonixImage) {
        uint16_t serial[Sonix::kSerialCharacters];
        if (!Sonix::verifyFirmware(image.get(), length, nullptr, nullptr) ||
            !Sonix::getSerialFromUUID(device.get(), serial) || !Sonix::patchFirmware(image.get(), length, serial))
            return false;
    }

    XmegaEepromAccess::Session session(eepromAccess);
    const uint32_t page = eepromAccess.pageSize(resource.target_id);
    if (page == 0)
        return false;
    const uint32_t twoPages = 2 * page;
    std::unique_ptr<uint8_t[]> saved(new (std::nothrow) uint8_t[twoPages]);
    if (!saved)
        return false;
    uint32_t saveOffset = 0;
    uint32_t saveLength = 0;

    if (row.versionSource == FirmwarePart::HeaderVersion) {
        if (length < 4)
            return false;
        saveLength = std::min(length - 2, twoPages);
        std::memcpy(saved.get(), image.get(), saveLength);
        image[2] = 0xFF;
        image[3] = 0xFF;
    } else if (row.versionSource == FirmwarePart::EmbeddedChecksum) {
        const uint8_t* marker = reinterpret_cast<const uint8_t*>(kEmbeddedChecksumMarker);
        const auto found = boost::algorithm::knuth_morris_pratt_search(image.get(), image.get() + length, marker,
                                                                       marker + kEmbeddedChecksumMarkerLength);
        if (found.first == image.get() + length)
            return false;
        const uint32_t checksumAt = static_cast<uint32_t>(found.second - image.get());
        if (length - checksumAt < 4)
            return false;
        saveOffset = checksumAt - checksumAt % page;
        saveLength = std::min(length - saveOffset, twoPages);
        std::memcpy(saved.get(), image.get() + saveOffset, saveLength);
        std::memset(image.get() + checksumAt, 0xFF, 4);
    }

    eepromAccess.setProgressCallback(progress);
    const bool written = eepromAccess.write(resource.target_id, resource.address_offset, image.get(), length, true);
    eepromAccess.setProgressCallback(nullptr);
    if (!written)
        return false;
    if (saveLength != 0 &&
        !eepromAccess.write(resource.target_id, resource.address_offset + saveOffset, saved.get(), saveLength, false))
        return false;
    return session.close();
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
        return false;
    std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[sector]);
    if (!area)
        return false;
    eepromAccess.setProgressCallback(nullptr);
    if (!eepromAccess.read(row.eeprom, row.address, area.get(), sector))
        return false;
    const uint32_t words[2] = {0, kStampedRelease};
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 4; ++b)
            area[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    return eepromAccess.write(row.eeprom, row.address, area.get(), sector, true) && session.close();
}

} // namespace OVD::Pixavon::FirmwareUpdate
