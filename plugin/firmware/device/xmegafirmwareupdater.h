#pragma once
// The per-device engine that compares and reprograms firmware parts: package images from the
// file store, device versions from DeviceVersion, writes through XmegaEepromAccess. Each image
// is written with its version field set to all ones, and the true field is put back in a small
// second write only after the main write succeeded and (with read-back on) the image read back
// right; the constants area is stamped after each part.
// Images stay compressed in memory: each is inflated a piece at a time as it is used.

#include "constantsbackup.h"
#include "deviceversion.h"
#include "filestore.h"
#include "firmwarepart.h"
#include "pixavonxmegausbdevice.h"
#include "resource.h"
#include "updatefailure.h"
#include "updateprogress.h"
#include "xmegaeepromaccess.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OVD::Pixavon::FirmwareUpdate {

class XmegaFirmwareUpdater {
public:
    using ChunkSource = XmegaEepromAccess::ChunkSource;

    // Release stamped into the constants area by every update.
    static constexpr uint32_t kStampedRelease = 0x01020000;

    // Null when the device's identifiers cannot be read or its product has no part table.
    static std::unique_ptr<XmegaFirmwareUpdater> Create(OVD::USB::PixavonXmegaUSBDevice* device);
    ~XmegaFirmwareUpdater();
    XmegaFirmwareUpdater(const XmegaFirmwareUpdater&) = delete;
    XmegaFirmwareUpdater& operator=(const XmegaFirmwareUpdater&) = delete;

    void setFileStore(FileStore* store) { fileStore = store; }

    int firmwareCount() const { return partCount; }
    bool isUpdatable(int index) const;
    const char* firmwareDescription(int index) const;
    int getFirmwareIndexByDescrition(const char* description) const;

    bool eepromVersion(int index, uint32_t& value);
    bool resourceVersion(int index, uint32_t& value);
    bool releaseVersion(std::string& out);
    uint32_t firmwareSize(int index);

    void startUpdates();
    // Writes every loaded image of the part and stamps the constants area; None when all of it
    // worked, else why not. Its steps on `progress`: one per image (weighed by its length, each
    // with its erase, write and verify), then the stamp.
    UpdateFailure update(int index, UpdateProgress& progress);
    void endUpdates();
    // Stops the running update at its next safe point: no later part and no stamp start after
    // it, and the part being written is left with its version field reading all ones (so the
    // update is offered again). Safe from any thread; a new startUpdates clears it.
    bool cancel();
    bool isCancelled() const { return cancelRequested.load(); }
    // Forgets a cancel left by a run that has ended, so it does not stop the work that follows.
    void clearCancel()
    {
        cancelRequested = false;
        eepromAccess.clearStop();
    }

    // Every written image is read back and compared (the default). Off saves the read-back
    // time; the constants sector is always read back, since its host copy is dropped on that.
    void setVerifyAfterWrite(bool verify) { verifyWrites = verify; }
    bool verifyAfterWrite() const { return verifyWrites; }

    // Checks, without touching the device, that every loaded image of the part has a usable
    // place (its part's EEPROM, inside the part's region from the part's address up to the next
    // part's address on that EEPROM, and no longer than that region), inflates to its declared
    // length and carries its record's version. Asked for every part before the first erase.
    bool imagesFit(int index);
    // The same, with why not: None when they all fit.
    UpdateFailure checkImages(int index);
    // Whether a copy of the constants sector could be kept on this computer now (the stamp
    // needs one before it erases); asked before the first erase of a run.
    bool copyPlaceReady();

    // The device UUID under which the host keeps the constants copy; read from the device when
    // not given.
    void setDeviceUuid(const OVD::USB::XmegaUSBDevice::UUID& uuid);
    // Whether this host holds a constants copy for the device, left by a stamp that did not
    // finish (a file look-up; no device traffic).
    bool hasPendingConstants();
    // Kept: the sector holds what an interrupted rewrite cannot leave; nothing was written and
    // the copy stays until the user decides. Unusable: the copy is damaged or not for this
    // device's sector; it stays until the user has it set aside (SetAside: done, by Anyway).
    enum class RestoreResult { NothingToDo, Restored, Failed, Kept, Unusable, SetAside };
    // Normal: as below. Anyway: whatever the sector holds (the user has decided), and an
    // unusable copy set aside. Assess: only says what Normal would do (Restored: it would write
    // back), writing and dropping nothing.
    enum class RestoreMode { Normal, Anyway, Assess };
    // Writes a pending copy back (with the stamp) when every page of the device's sector reads
    // as saved, erased, written, or written up to a byte and erased after it; drops the copy
    // once the sector reads back right.
    RestoreResult restorePendingConstants(RestoreMode mode = RestoreMode::Normal);
    // The same, with why it failed when it did.
    RestoreResult restorePendingConstants(UpdateFailure& why, RestoreMode mode = RestoreMode::Normal);

    // The installed package is present but fails the reader's checks (error: the reader's text).
    bool packageDamaged(std::string& error) const;
    // The package that decides holds resources for this device (headers only).
    bool hasPackageFirmware() const;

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
        OVD::USB::PixavonXmegaUSBDevice* operator->() const { return device; }

    private:
        OVD::USB::PixavonXmegaUSBDevice* device;
    };

    XmegaFirmwareUpdater(OVD::USB::PixavonXmegaUSBDevice* device, uint16_t vendorId, uint16_t productId,
                         const FirmwarePart* parts, int partCount);
    bool validIndex(int index) const { return index >= 0 && index < partCount; }
    uint32_t deviceId() const { return static_cast<uint32_t>(vendorId) << 16 | productId; }
    bool updateImages(int index, UpdateProgress& progress);
    bool updatePart(const FirmwarePart& row, const OVDFirmwarePackage::Resource& resource, UpdateProgress& progress);
    bool updateConstants();
    // The part's region on its EEPROM; end is eepromSize when no part follows it there.
    void regionOf(const FirmwarePart& row, uint64_t eepromSize, uint64_t& start, uint64_t& end) const;
    bool imageFits(const FirmwarePart& row, const OVDFirmwarePackage::Resource& resource, uint64_t eepromSize) const;
    // What looking through an image finds: the Sonix configuration block, the embedded
    // checksum's place. Refused (a reason) when the image does not inflate to its declared length
    // or its version field is not its record's version.
    struct ImageScan {
        std::vector<uint8_t> block;
        bool markerFound = false;
        uint32_t checksumAt = 0;
    };
    UpdateFailure scanImage(const FirmwarePart& row, const OVDFirmwarePackage::Resource& resource, ImageScan& out) const;
    // Compares `length` bytes at `address` with what `expected` makes, a piece at a time.
    bool readBackMatches(uint8_t eeprom, uint32_t address, const ChunkSource& expected, uint32_t length,
                         UpdateProgress* progress);
    // The small write that puts the true version field in place, checked when read-back is on.
    bool writeVersionField(uint8_t eeprom, uint32_t address, const uint8_t* pages, uint32_t length, uint32_t fieldAt,
                           uint32_t fieldLength);
    bool uuidForCopy(ConstantsBackup::Uuid& uuid);
    RestoreResult setAsideUnusable(const ConstantsBackup::Uuid& uuid, RestoreMode mode);
    // Reads `bytes.size()` bytes until two reads agree.
    bool readSteadily(uint8_t eeprom, uint32_t address, std::vector<uint8_t>& bytes);
    // Erases and writes the sector, read back; written again on a difference (bounded).
    bool rewriteSector(uint8_t eeprom, uint32_t address, const std::vector<uint8_t>& bytes);
    // Records why something failed: the given reason, or the device's absence, or a cancel.
    bool fail(UpdateFailure reason);
    bool failFromDevice();

    FileStore* fileStore = nullptr;
    uint16_t vendorId;
    uint16_t productId;
    DeviceReference device;
    XmegaEepromAccess eepromAccess;
    const FirmwarePart* parts;
    OVDFirmwarePackage::ResourceList resources;
    int partCount;
    DeviceVersion deviceVersion;
    std::atomic<bool> cancelRequested{false};
    bool verifyWrites = true;
    bool uuidKnown = false;
    ConstantsBackup::Uuid deviceUuid{};
    UpdateFailure failure = UpdateFailure::None;
};

} // namespace OVD::Pixavon::FirmwareUpdate
