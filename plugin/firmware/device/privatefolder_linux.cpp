/*
 * Walks from a base folder down to a private one, holding a single descriptor that moves a level
 * deeper once the next folder is open. Each check runs on the opened descriptor, not on a path, so
 * swapping a name afterwards changes nothing. The file methods work relative to the final
 * descriptor and report failure while no folder is open, so open() must succeed first.
 */
#include "privatefolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OVD::Pixavon::FirmwareUpdate {

PrivateFolder::~PrivateFolder() { close(); }

void PrivateFolder::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool PrivateFolder::fail(const std::string& text)
{
    // Callers build the text from errno before this call, so close() cannot disturb the reason;
    // afterwards isOpen() is false.
    close();
    error = text;
    return false;
}

bool PrivateFolder::open(const std::string& base, const std::vector<std::string>& below, bool create, size_t shared)
{
    close();
    error.clear();
    shownPath = base;
    if (base.empty() || base[0] != '/')
        return fail("no state folder: neither XDG_STATE_HOME nor HOME names an absolute folder");
    // The base is the user's own setting: links in it are followed, but it must be theirs.
    fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // mkdir makes only the last component, so a base whose parent is missing still fails here.
    if (fd < 0 && errno == ENOENT && create && ::mkdir(base.c_str(), 0700) == 0)
        fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return create ? fail("cannot open " + base + ": " + std::strerror(errno)) : fail(std::string());
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail("cannot examine " + base + ": " + std::strerror(errno));
    if (info.st_uid != ::geteuid())
        return fail(base + " belongs to user " + std::to_string(info.st_uid) + ", not to this user (" +
                    std::to_string(::geteuid()) + "); nothing is written there");
    for (size_t i = 0; i < below.size(); ++i) {
        const std::string& name = below[i];
        shownPath += "/" + name;
        int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 && errno == ENOENT && create) {
            if (::mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST)
                return fail("cannot make " + shownPath + ": " + std::strerror(errno));
            // Synced into its parent, so that the folder entry reaches the disk with what goes in.
            if (::fsync(fd) != 0)
                return fail("cannot sync the folder above " + shownPath + ": " + std::strerror(errno));
            child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (child < 0) {
            if (errno == ENOENT && !create)
                return fail(std::string());
            return fail((errno == ELOOP || errno == ENOTDIR ? shownPath + " is not a folder (a link or a file)"
                                                            : "cannot open " + shownPath + ": " + std::strerror(errno)));
        }
        ::close(fd);
        // From here fd owns the child, so a failed check below closes it through fail().
        fd = child;
        if (::fstat(fd, &info) != 0)
            return fail("cannot examine " + shownPath + ": " + std::strerror(errno));
        // With shared = 1, mode 0755 passes for the first folder (0755 & 022 is 0) but fails for
        // the second (0755 & 077 is 055).
        const mode_t forbidden = i < shared ? 022 : 077;
        if (info.st_uid != ::geteuid() || (info.st_mode & forbidden) != 0)
            return fail(shownPath + " is not a private folder of this user");
    }
    return true;
}

bool PrivateFolder::holdsOwnFile(const std::string& name) const
{
    struct stat info {};
    return fd >= 0 && ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
}

int PrivateFolder::openOwnFileForReading(const std::string& name, long long maxLength) const
{
    if (fd < 0)
        return -1;
    const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return -1;
    struct stat info {};
    // A file of exactly maxLength bytes is accepted. The caller owns the returned descriptor and
    // must close it.
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size > maxLength) {
        ::close(file);
        return -1;
    }
    return file;
}

int PrivateFolder::createFile(const std::string& name)
{
    if (fd < 0)
        return -1;
    // The first pass may find a stale file and remove it; the second then creates the new one.
    // O_EXCL makes sure that a returned descriptor is a file made by this call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file >= 0)
            return file;
        if (errno != EEXIST)
            break;
        // A file left by a run that ended early: in a folder only this user can write, so it
        // is this user's (or root's) to remove.
        if (::unlinkat(fd, name.c_str(), 0) != 0)
            break;
    }
    // Sets the text directly instead of through fail(), which would close the folder; it stays
    // usable after a failed create.
    error = "cannot create " + shownPath + "/" + name + ": " + std::strerror(errno);
    return -1;
}

// Makes created or removed names durable; a file's contents need their own fsync.
bool PrivateFolder::sync() const { return fd >= 0 && ::fsync(fd) == 0; }

} // namespace OVD::Pixavon::FirmwareUpdate
