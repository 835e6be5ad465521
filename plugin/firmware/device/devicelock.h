#pragma once
// One firmware update per device across processes: an exclusive lock on a file named after the
// device's UUID in the user's runtime folder, taken by every program that writes firmware (the
// window's update flow and pixavonctl). The lock goes with the process, however it ends.
//
// Locks are per open file, so two DeviceLock objects in one process exclude each other too.

#include <string>

namespace OVD::Pixavon::FirmwareUpdate {

class DeviceLock {
public:
    enum class Result { Acquired, Busy, Failed };

    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock without waiting. `deviceKey` names the device (its UUID as hexadecimal
    // digits); `holder` says who takes it ("pixavonctl", "Pixavon Setup") and is what a program
    // that finds the device busy reports. Busy: holderText() says who has it. Failed: the lock
    // file could not be made; errorText() says why.
    Result acquire(const std::string& deviceKey, const std::string& holder);
    void release();
    bool isHeld() const { return fd >= 0; }

    // After Busy: the holder's description and process id, e.g. "pixavonctl (process 1234)".
    const std::string& holderText() const { return holderDescription; }
    const std::string& errorText() const { return error; }

    // The folder the lock files live in: $XDG_RUNTIME_DIR/pixavon-setup, or a private folder
    // under the temporary folder when the variable is unset. Empty (and `error` set) when it
    // cannot be made safely.
    static std::string lockFolder(std::string* error = nullptr);
    static std::string lockPath(const std::string& deviceKey, std::string* error = nullptr);

private:
    int fd = -1;
    std::string holderDescription;
    std::string error;
};

} // namespace OVD::Pixavon::FirmwareUpdate
