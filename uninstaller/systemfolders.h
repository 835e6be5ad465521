#pragma once

#include <QString>
#include <vector>

// The folders of the file system's layout (the FHS and what a Debian system adds to it) that an
// uninstaller never removes, not even empty, and never takes for a bundle of its own.
class SystemFolders
{
public:
    enum class Reach {
        Itself,   // only the folder
        Children, // the folder and every folder directly in it
        Subtree,  // the folder and everything below it
    };
    struct Entry {
        const char* folder;
        Reach reach;
    };

    static const std::vector<Entry>& table();
    // True when the canonical absolute path is a system folder by the table.
    static bool contains(const QString& path);
};
