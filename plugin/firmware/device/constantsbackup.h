#pragma once
// The host's copy of a device's constants sector, kept while the sector is being rewritten.
//
// The constants sector holds data that exists only on that one device. Rewriting it means
// erasing it first, so a device unplugged between the erase and the write would lose it for
// good: before the erase a copy is written to the user's state folder and synced to disk, and it
// is dropped once the rewritten sector has been read back. A copy that is still there when the
// device comes back says the rewrite did not finish, and is written back then.
//
// One file per device UUID in $XDG_STATE_HOME/orvandella-design/pixavon-setup/constants (or
// ~/.local/state/... without XDG_STATE_HOME), readable by the user only. The file carries the
// UUID, the sector's place and a SHA-256 of the bytes, so a damaged or foreign file is ignored.
// The folders and files are handled as PrivateFolder says: never through a link, never in a
// folder of another user, a copy read only when it is a regular file of this user.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OVD::Pixavon::FirmwareUpdate {

class ConstantsBackup {
public:
    using Uuid = std::array<uint8_t, 16>;

    struct Copy {
        uint8_t eeprom = 0;
        uint32_t address = 0;
        std::vector<uint8_t> bytes;
    };

    // The folder used when none was set: from XDG_STATE_HOME or HOME; empty when neither is set.
    static std::string defaultFolder();
    // Tests point the store at a folder of their own; empty restores the default.
    static void setFolderOverride(const std::string& folder);
    static std::string folder();

    static std::string pathFor(const Uuid& uuid);
    // Opens (and makes, when missing) the folder for the copies: true when a copy could be kept
    // now. Says why not on standard error.
    static bool prepare();
    // Whether a copy file exists for the device (no check of its contents).
    static bool exists(const Uuid& uuid);
    // Writes the copy and syncs the file and its folder; true only once it is on disk.
    static bool save(const Uuid& uuid, const Copy& copy);
    // False when there is no copy or the file is damaged or belongs to another device.
    static bool load(const Uuid& uuid, Copy& copy);
    static bool remove(const Uuid& uuid);
};

} // namespace OVD::Pixavon::FirmwareUpdate
