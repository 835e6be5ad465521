/*
 * Turns the search list into package files and answers from the last of them. Each query lists the
 * folders afresh through packageFiles and hands the last path to a new FirmwareUnpacker, so a
 * changed folder is noticed at the next call. checkPackage also remembers its verdicts; checkMutex
 * guards those alone, not the search list.
 */
#include "filestore.h"

#include "executablepath.h"
#include "firmwareunpacker.h"

#include <algorithm>
#include <cstdio>

#include <boost/filesystem.hpp>

namespace OVD::Pixavon::FirmwareUpdate {

namespace fs = boost::filesystem;
using namespace OVDFirmwarePackage;

std::string FileStore::executableFolder()
{
    const std::string exe = executablePath();
    if (exe.empty())
        return std::string();
    boost::system::error_code error;
    // canonical resolves links and needs the file to exist, so a program deleted while it runs
    // yields an empty folder.
    const fs::path canonical = fs::canonical(fs::path(exe), fs::current_path(error), error);
    if (error)
        return std::string();
    return canonical.parent_path().string();
}

void FileStore::setPaths(const std::vector<std::string>& paths)
{
    const std::string folder = executableFolder();
    static const std::string kPlaceholder = "%path%";
    searchPaths.clear();
    for (std::string text : paths) {
        // With the program in /opt/app, "%path%/fw" becomes "/opt/app/fw"; an entry without the
        // placeholder is kept as it stands.
        const size_t at = text.find(kPlaceholder);
        if (at != std::string::npos)
            text.replace(at, kPlaceholder.size(), folder);
        searchPaths.push_back(text);
    }
}

std::vector<std::string> FileStore::packageFiles() const
{
    std::vector<std::string> files;
    for (const std::string& entry : searchPaths) {
        // Every check uses error codes: a folder that cannot be examined or listed is skipped.
        boost::system::error_code error;
        const fs::path path(entry);
        const fs::file_status status = fs::status(path, error);
        if (error)
            continue;
        if (fs::is_directory(status)) {
            std::vector<std::string> kept;
            fs::directory_iterator it(path, error);
            for (; !error && it != fs::directory_iterator(); it.increment(error)) {
                boost::system::error_code entryError;
                const fs::path candidate = it->path();
                if (fs::is_regular_file(candidate, entryError) && !entryError &&
                    candidate.extension().string() == ".bin")
                    kept.push_back(candidate.string());
            }
            // A listing that broke off is dropped whole: with some names missing, a different file
            // could come last and decide the answer.
            if (error)
                continue;
            // Folders list in no fixed order, so sorting makes the last file predictable. The
            // comparison is by character: "fw_10.bin" comes before "fw_9.bin". Sorting stays
            // within one folder; across entries the search list's order holds, so the last entry
            // that yields a file decides.
            std::sort(kept.begin(), kept.end());
            files.insert(files.end(), kept.begin(), kept.end());
        } else if (fs::is_regular_file(status)) {
            files.push_back(path.string());
        }
    }
    return files;
}

void FileStore::getResources(ResourceList& out, DeviceIdType type, uint32_t deviceId, bool withData) const
{
    FreeResourceList(out);
    const std::vector<std::string> files = packageFiles();
    if (files.empty())
        return;
    // Each query replaces the list, so only the file that sorts last can decide the answer;
    // reading the earlier ones would change nothing.
    FirmwareUnpacker unpacker;
    unpacker.init(files.back());
    if (withData)
        unpacker.queryResources(type, deviceId, out);
    else
        unpacker.queryHeaders(type, deviceId, out);
}

FileStore::PackageCheck FileStore::checkPackage() const
{
    PackageCheck result;
    const std::vector<std::string> files = packageFiles();
    if (files.empty())
        return result;
    result.path = files.back();
    // If the size or the time cannot be had, error stays set: no remembered verdict matches, and
    // the new one is not stored.
    boost::system::error_code error;
    const uintmax_t size = fs::file_size(result.path, error);
    const std::time_t modified = error ? 0 : fs::last_write_time(result.path, error);
    {
        std::lock_guard<std::mutex> lock(checkMutex);
        for (const CheckedFile& file : checked)
            if (!error && file.path == result.path && file.size == size && file.modified == modified)
                return file.result;
    }
    // The lock is not held while the file is read, so a slow read does not hold up other callers;
    // two threads may then both check the same file.
    FirmwareUnpacker unpacker;
    unpacker.init(result.path);
    ResourceList none;
    // No device has identifier 0: the whole file is read and checked, and nothing is copied.
    const ErrorCode code = unpacker.queryResources(USB, 0, none);
    FreeResourceList(none);
    result.kind = code == OK ? PackageCheck::Good : PackageCheck::Damaged;
    if (code != OK) {
        result.error = FirmwarePackageErrorString(code);
        std::fprintf(stderr, "*** %s[%d]: firmware package %s: %s\n", __func__, __LINE__, result.path.c_str(),
                     result.error.c_str());
    }
    if (!error) {
        std::lock_guard<std::mutex> lock(checkMutex);
        // Removing the path's earlier verdict first keeps one entry per path, also when two
        // threads checked it at once.
        checked.erase(std::remove_if(checked.begin(), checked.end(),
                                     [&](const CheckedFile& file) { return file.path == result.path; }),
                      checked.end());
        checked.push_back({result.path, size, modified, result});
    }
    return result;
}

} // namespace OVD::Pixavon::FirmwareUpdate
