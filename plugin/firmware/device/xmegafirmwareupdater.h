#pragma once
// The per-device engine that compares and reprograms firmware parts: package images from the
// file store, device versions from DeviceVersion, writes through XmegaEepromAccess. Each image
// is written with its version field set to all ones, and the true field is put back in a small
// second write only after the main write succeeded; the constants area is stamped after each part.

#include "deviceversion.h"
#include "filestore.h"
#include "firmwarepart.h"
#include "pixavonxmegausbdevice.h"
#include "resource.h"
#include "xmegaeepromaccess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace OVD::Pixavon::FirmwareUpdate {

class XmegaFirmwareUpdater {
public:
    using ProgressFunction = XmegaEepromAccess::ProgressFunction;
    using PhaseFunction = XmegaEepromAccess::PhaseFunction;

    // Release stamped into the constants area by every update.
    static constexpr uint32_t kStampedRelease = 0x01020000;

    // Null when the device's identifiers cannot be read or its product has no part table.
    static std::unique_ptr<XmegaFirmwareUpdater> Create(OVD::USB::PixavonXmegaUSBDevice* device);
    ~XmegaFirmwareUpdater();
    XmegaFirmwareUpdater(const XmegaFirmwareUpdater&) = delete;
    XmegaFirmwareUpdater& operator=(const XmegaFirmwareUpdater&) = delete;

    void setFileStore(FileStore* store) { fileStore = store; }
    // Told of each step of an update (erase, write, stamp); from the thread that runs it.
    void setPhaseCallback(const PhaseFunction& callback);

    int firmwareCount() const { return partCount; }
    bool isUpdatable(int index) const;
    const char* firmwareDescription(int index) const;
    int getFirmwareIndexByDescrition(const char* description) const;

    bool eepromVersion(int index, uint32_t& value);
    bool resourceVersion(int index, uint32_t& value);
    bool releaseVersion(std::string& out);
    uint32_t firmwareSize(int index);

    void startUpdates();
    bool update(int index, const ProgressFunction& progress);
    void endUpdates();
    bool cancel();

    OVD::USB::PixavonXmegaUSBDevice* usbDevice() const { return device.get(); }

private:
    // One reference on the device for the updater's life; declared before the members that talk
    // to the device, so it is dropped only after they are gone.
    class DeviceReference {
    public:
        explicit DeviceReference(OVD::USB::PixavonXmegaUSBDevice* device) : device(device) { device->addRef(); }
        ~DeviceReference() { device->release(); }
        DeviceReference(const DeviceReference&) = delete;
        DeviceReference& operator=(const DeviceReference&) = delete;
        OVD::USB::PixavonXmegaUSBDevice* get() const { return device; }
        OVD::USB::PixavonXmegaUSBDevice& operator*() const { return *device; }

    private:
        OVD::USB::PixavonXmegaUSBDevice* device;
    };

    XmegaFirmwareUpdater(OVD::USB::PixavonXmegaUSBDevice* device, uint16_t vendorId, uint16_t productId,
                         const FirmwarePart* parts, int partCount);
    bool validIndex(int index) const { return index >= 0 && index < partCount; }
    uint32_t deviceId() const { return static_cast<uint32_t>(vendorId) << 16 | productId; }
    bool updatePart(const FirmwarePart& row, OVDFirmwarePackage::Resource& resource, const ProgressFunction& progress);
    bool updateConstants();

    FileStore* fileStore = nullptr;
    uint16_t vendorId;
    uint16_t productId;
    DeviceReference device;
    XmegaEepromAccess eepromAccess;
    const FirmwarePart* parts;
    OVDFirmwarePackage::ResourceList resources;
    int partCount;
    DeviceVersion deviceVersion;
    PhaseFunction phase;
};

} // namespace OVD::Pixavon::FirmwareUpdate
