/*
 * Keeps one file per device, named after its UUID, with a copy of the device's data in a folder
 * under the user's state folder. save() builds the file in memory, writes it under a temporary
 * name and renames it; load() hands the data out only if the mark, UUID, length and digest agree.
 * Each operation opens the folder anew through PrivateFolder, and the override folder is the only
 * state that calls share.
 */
#include "constantsbackup.h"

#include "privatefolder.h"
#include "sha2.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OVD::Pixavon::FirmwareUpdate {

namespace {

constexpr char kMagic[8] = {'P', 'X', 'C', 'O', 'N', 'S', 'T', '1'};
// File layout: mark at 0, UUID at 8, eeprom at 24, address at 28, data length at 32, digest of the
// data at 36, then the data. save() and load() write these offsets as plain numbers, so a change
// must be made in both.
constexpr size_t kHeaderLength = 8 + 16 + 4 + 4 + 4 + OVDFirmwarePackage::Sha2::kDigestLength;
constexpr uint32_t kMaxCopyLength = 16u * 1024 * 1024;

// Guards overrideFolder; users copy the string under the lock and touch the disk only after
// releasing it.
std::mutex overrideMutex;
std::string overrideFolder;

// Shifts fix the byte order whatever the host: 0x01020304 is stored as 04 03 02 01.
void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A folder made here is synced into its parent, so that after a power cut the copy is not
// lost with a folder entry that never reached the disk. Only for a folder the tests set.
bool makeFolders(const std::string& path)
{
    // Makes each leading part in turn: for "/a/b" first "/a", then "/a/b". Starting at 1 passes
    // over the leading slash.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) == 0) {
            const size_t slash = part.find_last_of('/');
            const std::string parent = slash == 0 ? std::string("/") : part.substr(0, slash);
            const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return false;
            const bool synced = ::fsync(fd) == 0;
            ::close(fd);
            if (!synced)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const uint8_t* data, size_t length)
{
    while (length) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write goes round again with the rest; 0 counts as a failure, since the loop
        // might otherwise never end.
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Two digits for each byte, so 0x0A becomes "0a". Copies are found by this name alone: another
// spelling would leave existing ones unfound.
std::string fileName(const ConstantsBackup::Uuid& uuid)
{
    std::string name;
    char hex[3];
    for (uint8_t b : uuid) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return name + ".bin";
}

// The copy folder, opened as PrivateFolder says; without `create` nothing is made.
bool openFolder(PrivateFolder& folder, bool create)
{
    std::string set;
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        set = overrideFolder;
    }
    // The order of override, XDG_STATE_HOME and HOME must match folder() and defaultFolder(), or
    // pathFor() would name a place where save() does not write.
    if (!set.empty())
        return (!create || makeFolders(set)) && folder.open(set, {}, create);
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return folder.open(state, {"orvandella-design", "pixavon-setup", "constants"}, create);
    const char* home = std::getenv("HOME");
    return folder.open(home ? home : "", {".local", "state", "orvandella-design", "pixavon-setup", "constants"}, create,
                       2);
}

void report(const char* function, int line, const PrivateFolder& folder)
{
    // An empty error text means only that there is no folder, as remove() takes it too.
    if (folder.errorText().empty())
        return;
    std::fprintf(stderr, "*** %s[%d]: no place for the copy of the device's own data: %s\n", function, line,
                 folder.errorText().c_str());
    std::fflush(stderr);
}

} // namespace

std::string ConstantsBackup::defaultFolder()
{
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.local/state";
    // With no absolute path to build on, the empty result passes through folder() and pathFor(),
    // so callers must test for it.
    if (base.empty())
        return std::string();
    return base + "/orvandella-design/pixavon-setup/constants";
}

void ConstantsBackup::setFolderOverride(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideFolder = folder;
}

std::string ConstantsBackup::folder()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overrideFolder.empty())
            return overrideFolder;
    }
    return defaultFolder();
}

std::string ConstantsBackup::pathFor(const Uuid& uuid)
{
    const std::string base = folder();
    if (base.empty())
        return std::string();
    return base + "/" + fileName(uuid);
}

bool ConstantsBackup::prepare()
{
    PrivateFolder place;
    if (openFolder(place, true))
        return true;
    report(__func__, __LINE__, place);
    return false;
}

// Does not look at the contents, so load() may still fail after a true here.
bool ConstantsBackup::exists(const Uuid& uuid)
{
    PrivateFolder place;
    return openFolder(place, false) && place.holdsOwnFile(fileName(uuid));
}

bool ConstantsBackup::save(const Uuid& uuid, const Copy& copy)
{
    // Tested first, so a refused copy leaves the folder and any earlier copy untouched.
    if (copy.bytes.empty() || copy.bytes.size() > kMaxCopyLength)
        return false;
    PrivateFolder place;
    if (!openFolder(place, true)) {
        report(__func__, __LINE__, place);
        return false;
    }
    std::vector<uint8_t> file(kHeaderLength + copy.bytes.size());
    uint8_t* p = file.data();
    std::memcpy(p, kMagic, sizeof kMagic);
    std::memcpy(p + 8, uuid.data(), 16);
    putLe32(p + 24, copy.eeprom);
    putLe32(p + 28, copy.address);
    putLe32(p + 32, static_cast<uint32_t>(copy.bytes.size()));
    OVDFirmwarePackage::Sha2().getSha2(copy.bytes.data(), copy.bytes.size(), p + 36);
    std::memcpy(p + kHeaderLength, copy.bytes.data(), copy.bytes.size());

    // Written beside its final name and renamed over it, so a copy on disk is always whole.
    const std::string name = fileName(uuid);
    const std::string temporary = name + ".new";
    const int fd = place.createFile(temporary);
    if (fd < 0) {
        report(__func__, __LINE__, place);
        return false;
    }
    // Synced before the rename; otherwise a power cut could leave the final name on a file whose
    // data never reached the disk.
    const bool written = writeAll(fd, file.data(), file.size()) && ::fsync(fd) == 0;
    // Closed even after a failed write, and the result counts, since some file systems report a
    // write error only here.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::renameat(place.descriptor(), temporary.c_str(), place.descriptor(), name.c_str()) != 0) {
        ::unlinkat(place.descriptor(), temporary.c_str(), 0);
        return false;
    }
    // If this fails, save() returns false although the new copy already stands under its final
    // name.
    return place.sync();
}

bool ConstantsBackup::load(const Uuid& uuid, Copy& copy)
{
    PrivateFolder place;
    if (!openFolder(place, false))
        return false;
    const int fd = place.openOwnFileForReading(fileName(uuid), static_cast<long long>(kHeaderLength + kMaxCopyLength));
    if (fd < 0)
        return false;
    std::vector<uint8_t> file;
    uint8_t block[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        // An error and the end of the file both leave by the next test; ok tells them apart.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        file.insert(file.end(), block, block + n);
        // Limits memory by what was really read, should the file grow after it was opened.
        if (file.size() > kHeaderLength + kMaxCopyLength) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    // From here on the whole header and at least one data byte are present, so the fixed offsets
    // below lie inside the file.
    if (!ok || file.size() <= kHeaderLength)
        return false;
    const uint8_t* p = file.data();
    const uint32_t length = le32(p + 32);
    // The UUID inside must match as well as the name, so a file renamed to another device's name
    // is refused. The eeprom number must fit the 8 bits it is narrowed to below.
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || std::memcmp(p + 8, uuid.data(), 16) != 0 ||
        le32(p + 24) > 0xFF || length != file.size() - kHeaderLength)
        return false;
    uint8_t digest[OVDFirmwarePackage::Sha2::kDigestLength];
    OVDFirmwarePackage::Sha2().getSha2(p + kHeaderLength, length, digest);
    if (std::memcmp(digest, p + 36, sizeof digest) != 0)
        return false;
    // Filled in only after every check, so a failed load leaves the caller's copy as it was.
    copy.eeprom = static_cast<uint8_t>(le32(p + 24));
    copy.address = le32(p + 28);
    copy.bytes.assign(p + kHeaderLength, p + kHeaderLength + length);
    return true;
}

bool ConstantsBackup::remove(const Uuid& uuid)
{
    PrivateFolder place;
    if (!openFolder(place, false))
        return place.errorText().empty(); // no folder: no copy
    // A file that is already gone counts as removed, so the call can be repeated.
    if (::unlinkat(place.descriptor(), fileName(uuid).c_str(), 0) != 0 && errno != ENOENT)
        return false;
    place.sync();
    return true;
}

} // namespace OVD::Pixavon::FirmwareUpdate
