#include "devicelock.h"

#include "privatefolder.h"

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

namespace {

// The lock folder, opened as PrivateFolder says: $XDG_RUNTIME_DIR/pixavon-setup when that folder
// is this user's, else a private folder of this user under the temporary folder (so root run
// with another user's environment never works in that user's folder).
bool openLockFolder(PrivateFolder& folder)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat owner {};
    if (runtime && *runtime == '/' && ::stat(runtime, &owner) == 0 && owner.st_uid == geteuid())
        return folder.open(runtime, {"pixavon-setup"}, true);
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary && *temporary == '/' ? temporary : "/tmp";
    const std::string own = "pixavon-setup-" + std::to_string(geteuid());
    // The temporary folder is everyone's; the folder in it must be this user's alone.
    if (::mkdir((base + "/" + own).c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    int top = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return false;
    const int mine = ::openat(top, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(top);
    if (mine < 0)
        return false;
    struct stat info {};
    const bool ok = ::fstat(mine, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 0077) == 0;
    ::close(mine);
    return ok && folder.open(base + "/" + own, {"pixavon-setup"}, true);
}

} // namespace

std::string DeviceLock::lockFolder(std::string* error)
{
    PrivateFolder folder;
    if (!openLockFolder(folder)) {
        if (error)
            *error = folder.errorText().empty() ? std::string("no private folder for the update lock") : folder.errorText();
        return std::string();
    }
    return folder.path();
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
    if (!validKey(deviceKey)) {
        error = "no usable device identifier for the update lock";
        return Result::Failed;
    }
    PrivateFolder folder;
    if (!openLockFolder(folder)) {
        error = folder.errorText().empty() ? std::string("no private folder for the update lock") : folder.errorText();
        return Result::Failed;
    }
    const std::string name = "device-" + deviceKey + ".lock";
    const std::string path = folder.path() + "/" + name;
    // Never through a link, never blocking on something planted in its place.
    const int file = openat(folder.descriptor(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (file < 0) {
        error = systemError("cannot open " + path, errno);
        return Result::Failed;
    }
    struct stat info {};
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        error = path + " is not a lock file of this user";
        close(file);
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
