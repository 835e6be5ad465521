#pragma once
// Where the running program came from, as the installation's install record says: the
// record's "origin" line tells a package's install from one by cmake --install; a program
// with no record beside it runs from a build tree (or a copy of one).

#include <string>

namespace OVD::Pixavon::FirmwareUpdate {

struct InstallOrigin {
    enum Kind { BuildTree, CMakeInstall, Package } kind = BuildTree;
    std::string packageName; // when kind is Package

    // The record of the installation that holds the running executable.
    static InstallOrigin ofRunningProgram();
    // What the record at `path` says; BuildTree when there is none or it names no origin.
    static InstallOrigin fromRecord(const std::string& path);
    // Where the record lies for a program in `binFolder` (the bundle's bin).
    static std::string recordPathFor(const std::string& binFolder);
};

} // namespace OVD::Pixavon::FirmwareUpdate
