#include "installorigin.h"

#include "filestore.h"

#include <fstream>

namespace OVD::Pixavon::FirmwareUpdate {

std::string InstallOrigin::recordPathFor(const std::string& binFolder)
{
    // The record's place relative to the installed bundle's bin, from the two install roots
    // (a definition made by the build).
    return binFolder + "/" PIXAVON_INSTALL_RECORD_FROM_BIN;
}

InstallOrigin InstallOrigin::ofRunningProgram()
{
    const std::string folder = FileStore::executableFolder();
    if (folder.empty())
        return InstallOrigin();
    return fromRecord(recordPathFor(folder));
}

InstallOrigin InstallOrigin::fromRecord(const std::string& path)
{
    InstallOrigin origin;
    std::ifstream record(path);
    std::string line;
    // The origin line comes in the first few lines; a record is never large, but a stray file
    // is not read to its end.
    for (int count = 0; count < 16 && std::getline(record, line); ++count) {
        if (line == "origin\tcmake") {
            origin.kind = CMakeInstall;
            return origin;
        }
        static const std::string kPackage = "origin\tdeb\t";
        if (line.compare(0, kPackage.size(), kPackage) == 0 && line.size() > kPackage.size()) {
            origin.kind = Package;
            origin.packageName = line.substr(kPackage.size());
            return origin;
        }
    }
    return origin;
}

} // namespace OVD::Pixavon::FirmwareUpdate
