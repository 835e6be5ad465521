#include "constantsbackup.h"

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
constexpr size_t kHeaderLength = 8 + 16 + 4 + 4 + 4 + OVDFirmwarePackage::Sha2::kDigestLength;
constexpr uint32_t kMaxCopyLength = 16u * 1024 * 1024;

std::mutex overrideMutex;
std::string overrideFolder;

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool syncFolder(const std::string& folder);

// A folder made here is synced into its parent, so that after a power cut the copy is not
// lost with a folder entry that never reached the disk.
bool makeFolders(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) == 0) {
            const size_t slash = part.find_last_of('/');
            if (!syncFolder(slash == 0 ? std::string("/") : part.substr(0, slash)))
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
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

std::string ConstantsBackup::defaultFolder()
{
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.local/state";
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
    std::string name;
    char hex[3];
    for (uint8_t b : uuid) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return base + "/" + name + ".bin";
}

bool ConstantsBackup::exists(const Uuid& uuid)
{
    const std::string path = pathFor(uuid);
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool ConstantsBackup::save(const Uuid& uuid, const Copy& copy)
{
    const std::string base = folder();
    const std::string path = pathFor(uuid);
    if (path.empty() || copy.bytes.empty() || copy.bytes.size() > kMaxCopyLength || !makeFolders(base))
        return false;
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
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, file.data(), file.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return syncFolder(base);
}

bool ConstantsBackup::load(const Uuid& uuid, Copy& copy)
{
    const std::string path = pathFor(uuid);
    if (path.empty())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<uint8_t> file;
    uint8_t block[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        file.insert(file.end(), block, block + n);
        if (file.size() > kHeaderLength + kMaxCopyLength) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok || file.size() <= kHeaderLength)
        return false;
    const uint8_t* p = file.data();
    const uint32_t length = le32(p + 32);
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || std::memcmp(p + 8, uuid.data(), 16) != 0 ||
        le32(p + 24) > 0xFF || length != file.size() - kHeaderLength)
        return false;
    uint8_t digest[OVDFirmwarePackage::Sha2::kDigestLength];
    OVDFirmwarePackage::Sha2().getSha2(p + kHeaderLength, length, digest);
    if (std::memcmp(digest, p + 36, sizeof digest) != 0)
        return false;
    copy.eeprom = static_cast<uint8_t>(le32(p + 24));
    copy.address = le32(p + 28);
    copy.bytes.assign(p + kHeaderLength, p + kHeaderLength + length);
    return true;
}

bool ConstantsBackup::remove(const Uuid& uuid)
{
    const std::string path = pathFor(uuid);
    if (path.empty())
        return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    syncFolder(folder());
    return true;
}

} // namespace OVD::Pixavon::FirmwareUpdate
