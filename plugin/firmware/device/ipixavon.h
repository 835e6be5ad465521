#pragma once
// The device interface shared by the notifier bridge, the visible device and the update worker.
// The order of the operations is fixed.

#include "updatefailure.h"

#include <cstdint>
#include <functional>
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
    // Programs every out-of-date part; progress is one fraction from 0 to 1 over the whole run.
    virtual bool program(std::function<void(float)> progress) = 0;
    virtual bool endStagedProgramming() = 0;

    // The device's 16-byte unique identifier as 32 lower-case hexadecimal digits (the key of its
    // update lock); empty when unknown.
    virtual std::string uniqueId() const { return std::string(); }

    // Added after the operations above (their order stays as it is).
    // Read every written image back and compare it (on unless switched off).
    virtual void setVerifyAfterWrite(bool verify) = 0;
    // Stops a running program() at its next safe point; any thread.
    virtual bool cancelProgramming() = 0;
    // Why the last program() or restoreDeviceData() failed.
    virtual FirmwareUpdate::UpdateFailure lastFailure() const = 0;
    // A stamp of the constants sector did not finish and this host holds the sector's copy
    // (a file look-up, no device traffic).
    virtual bool hasPendingDeviceData() = 0;
    // Writes that copy back when the sector needs it; false when it had to and could not.
    // `restored` tells whether anything was written.
    virtual bool restoreDeviceData(bool& restored) = 0;
    // The device's serial number text (from its UUID, as the device reports it over USB), or empty.
    virtual std::string serialNumber() const = 0;
    // The installed package that decides the versions is present but fails the reader's checks;
    // `error` gets the reader's error text. A file look-up, no device traffic.
    virtual bool packageDamaged(std::string& error) = 0;
    // The installed packages hold firmware for this device (false with no package, or with one
    // for other products only). A file look-up, no device traffic.
    virtual bool hasPackageFirmware() = 0;
};

} // namespace OVD::Pixavon
