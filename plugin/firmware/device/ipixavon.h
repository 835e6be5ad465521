#pragma once
// The device interface shared by the notifier bridge, the visible device and the update worker.
// The order of the operations is fixed.

#include "updateprogress.h"
#include "updateresult.h"

#include <cstdint>
#include <string>

namespace OVD::Pixavon {

namespace FirmwareUpdate {
class FileStore;
}

class IPixavon {
public:
    virtual ~IPixavon() = default;

    virtual bool getProductId(uint16_t& productId) = 0;
    virtual bool isCPUReady() = 0;
    virtual bool waitForCPUReady(uint32_t timeoutMs) = 0;
    virtual void setFileStore(FirmwareUpdate::FileStore* store) = 0;
    // True when every updatable part matches the installed package (or there is nothing to compare).
    virtual bool isFirmwareCurrent() = 0;
    // One line per updatable part: "<part> Version:\t[*]0x<device version>".
    virtual bool getFirmwareString(std::string& out) = 0;
    // The dotted release number, e.g. "1.2".
    virtual bool getReleaseVersionString(std::string& out) = 0;
    virtual bool beginStagedProgramming() = 0;
    // Programs every out-of-date part: a step on `progress` per part (weighed by its image
    // sizes, named after the part). The result says why it failed.
    virtual FirmwareUpdate::UpdateResult program(FirmwareUpdate::UpdateProgress& progress) = 0;
    virtual bool endStagedProgramming() = 0;

    // The device's 16-byte unique identifier as 32 lower-case hexadecimal digits (the key of its
    // update lock); empty when unknown.
    virtual std::string uniqueId() const { return std::string(); }

    // Added after the operations above (their order stays as it is).
    // Read every written image back and compare it (on unless switched off).
    virtual void setVerifyAfterWrite(bool verify) = 0;
    // Stops a running program() at its next safe point; any thread.
    virtual bool cancelProgramming() = 0;
    // A stamp of the constants sector did not finish and this host holds the sector's copy
    // (a file look-up, no device traffic).
    virtual bool hasPendingDeviceData() = 0;
    // Writes that copy back when the sector needs it: fails (DataNotRestored, with the reason
    // in its detail) when it had to and could not; keptDataWrittenBack tells whether it did.
    virtual FirmwareUpdate::UpdateResult restoreDeviceData() = 0;
    // Writes that copy back whatever the sector now holds (the user has decided).
    virtual FirmwareUpdate::UpdateResult restoreDeviceDataAnyway() = 0;
    // The device's serial number text (from its UUID, as the device reports it over USB), or empty.
    virtual std::string serialNumber() const = 0;
    // The installed package that decides the versions is present but fails the reader's checks;
    // `error` gets the reader's error text. A file look-up, no device traffic.
    virtual bool packageDamaged(std::string& error) = 0;
    // The installed packages hold firmware for this device (false with no package, or with one
    // for other products only). A file look-up, no device traffic.
    virtual bool hasPackageFirmware() = 0;
    // The dotted release an update from the installed package brings (what it stamps), when
    // the package holds an image for this device; false otherwise. Reads package headers only.
    virtual bool getPackageReleaseString(std::string& out) = 0;
};

} // namespace OVD::Pixavon
