#pragma once

#include <QString>

// What the uninstaller reads of the install record (<Resources>/install.manifest) before it asks
// anything: whether a system package installed the files. Such files are the package manager's
// to remove; the record is checked in full by the root script, not here.
class InstallRecord
{
public:
    // The package named by an "origin<tab>deb<tab><package>" line, or an empty string (no record,
    // an unreadable one, or one that cmake --install wrote).
    static QString packageName(const QString& recordPath);
};
