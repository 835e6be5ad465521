#include "devicelock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OVD::Pixavon::FirmwareUpdate {

namespace {

std::string systemError(const std::string& what, int code) { return what + ": " + std::strerror(code); }

// A folder only this user can use: made with mode 0700, or, if it exists, a real folder (not a
// link) owned by this user and closed to others. Anything else is refused rather than trusted.
bool privateFolder(const std::string& path, std::string* error)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = systemError("cannot make " + path, errno);
        return false;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (error)
            *error = systemError("cannot examine " + path, errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 0077) != 0) {
        if (error)
            *error = path + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool validKey(const std::string& key)
{
    if (key.empty() || key.size() > 64)
        return false;
    for (char c : key) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

DeviceLock::~DeviceLock() { release(); }

std::string DeviceLock::lockFolder(std::string* error)
{
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') {
        base = runtime;
    } else {
        const char* temporary = std::getenv("TMPDIR");
        base = std::string(temporary && *temporary == '/' ? temporary : "/tmp") + "/pixavon-setup-" +
               std::to_string(geteuid());
        if (!privateFolder(base, error))
            return std::string();
    }
    const std::string folder = base + "/pixavon-setup";
    if (!privateFolder(folder, error))
        return std::string();
    return folder;
}

std::string DeviceLock::lockPath(const std::string& deviceKey, std::string* error)
{
    if (!validKey(deviceKey)) {
        if (error)
            *error = "no usable device identifier for the update lock";
        return std::string();
    }
    const std::string folder = lockFolder(error);
    if (folder.empty())
        return std::string();
    return folder + "/device-" + deviceKey + ".lock";
}

DeviceLock::Result DeviceLock::acquire(const std::string& deviceKey, const std::string& holder)
{
    release();
    holderDescription.clear();
    error.clear();
    const std::string path = lockPath(deviceKey, &error);
    if (path.empty())
        return Result::Failed;
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        error = systemError("cannot open " + path, errno);
        return Result::Failed;
    }
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EWOULDBLOCK) {
            char text[256] = {};
            const ssize_t length = pread(file, text, sizeof text - 1, 0);
            std::string content = length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
            while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
                content.pop_back();
            holderDescription = content.empty() ? std::string("another program") : content;
            close(file);
            return Result::Busy;
        }
        error = systemError("cannot lock " + path, code);
        close(file);
        return Result::Failed;
    }
    // Who holds it, for the next program that finds the device busy.
    const std::string text = (holder.empty() ? std::string("another program") : holder) + " (process " +
                             std::to_string(getpid()) + ")\n";
    if (ftruncate(file, 0) == 0) {
        ssize_t written = pwrite(file, text.data(), text.size(), 0);
        (void)written; // the description is a courtesy; the lock is what counts
    }
    fd = file;
    return Result::Acquired;
}

void DeviceLock::release()
{
    if (fd < 0)
        return;
    // Closing drops the lock. The file stays: removing it would let a waiting process lock a
    // file that a third one can no longer see.
    close(fd);
    fd = -1;
}

} // namespace OVD::Pixavon::FirmwareUpdate
