#pragma once
// Finds the installed firmware packages and answers which of their resources are meant for a
// device. Keeps no state between calls apart from the search list.

#include "resource.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace OVD::Pixavon::FirmwareUpdate {

class FileStore {
public:
    // Replaces the search list; the first "%path%" of each entry becomes the executable's folder.
    void setPaths(const std::vector<std::string>& paths);
    const std::vector<std::string>& paths() const { return searchPaths; }

    // Fills `out` (owned by the caller) with the resources for the device: full mode (digest
    // checked, data copied) when `withData`, headers-only otherwise. Empty on any failure.
    void getResources(OVDFirmwarePackage::ResourceList& out, OVDFirmwarePackage::DeviceIdType type,
                      uint32_t deviceId, bool withData) const;

    // The package files a query reads, in order.
    std::vector<std::string> packageFiles() const;

    // The package that decides the answers (the file that sorts last), read in full: digest,
    // length and every record. The result is kept per file (path, size, modification time), so
    // asking often reads each file once; a damaged file is reported once on standard error with
    // the reader's error text.
    struct PackageCheck {
        enum Kind { NoPackage, Good, Damaged } kind = NoPackage;
        std::string path;
        std::string error; // the reader's error text when damaged
    };
    PackageCheck checkPackage() const;

    static std::string executableFolder();

private:
    std::vector<std::string> searchPaths;
    struct CheckedFile {
        std::string path;
        uintmax_t size = 0;
        std::time_t modified = 0;
        PackageCheck result;
    };
    mutable std::mutex checkMutex;
    mutable std::vector<CheckedFile> checked;
};

} // namespace OVD::Pixavon::FirmwareUpdate
