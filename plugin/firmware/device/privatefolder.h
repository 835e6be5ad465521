#pragma once
// A folder of this program's own state, opened so that no other user can steer where its files
// go: the base folder (the user's state or runtime folder, from the environment) must belong to
// the effective user; every folder below it is opened relative to the one above without
// following a link, made with mode 0700 when missing, and used only when it belongs to the
// effective user and is closed to others. Files are then opened relative to the folder.
//
// This matters when root runs the program with another user's environment (`sudo -E`): that
// user can plant links in their own folders, and root must not write through them.

#include <string>
#include <vector>

namespace OVD::Pixavon::FirmwareUpdate {

class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Opens `base`, then each of `below` inside it. `shared` names how many of the first
    // folders below are shared ones (such as ~/.local): those may be readable by others, but
    // never writable by them. With `create`, missing folders are made (and synced into their
    // parent); without it, a missing one fails quietly (errorText() stays empty).
    bool open(const std::string& base, const std::vector<std::string>& below, bool create, size_t shared = 0);
    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }
    const std::string& path() const { return shownPath; }
    const std::string& errorText() const { return error; }

    // Whether `name` in the folder is a regular file of the effective user (links not followed).
    bool holdsOwnFile(const std::string& name) const;
    // Opens `name` for reading without following a link and without blocking (a FIFO planted in
    // its place returns at once), and only when it is a regular file of the effective user of at
    // most `maxLength` bytes; -1 otherwise.
    int openOwnFileForReading(const std::string& name, long long maxLength) const;
    // Creates `name` afresh (mode 0600, never through a link or over an existing file: a stale
    // one of this user is removed first); -1 on failure.
    int createFile(const std::string& name);
    bool sync() const;

private:
    void close();
    bool fail(const std::string& text);

    int fd = -1;
    std::string shownPath;
    std::string error;
};

} // namespace OVD::Pixavon::FirmwareUpdate
