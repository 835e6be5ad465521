#pragma once
// Finds the installed firmware packages and answers which of their resources are meant for a
// device. Keeps no state between calls apart from the search list.

#include "resource.h"

#include <cstdint>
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

    static std::string executableFolder();

private:
    std::vector<std::string> searchPaths;
};

} // namespace OVD::Pixavon::FirmwareUpdate
