#pragma once
// pixavonctl's command line: one command with its options, checked before anything else runs.

#include <QString>
#include <QStringList>

namespace Pixavonctl {

struct Options {
    enum class Command { None, List, Info, Update, Watch, RestoreData };

    Command command = Command::None;
    bool help = false;     // --help, for the command (or the program when there is none)
    bool version = false;  // --version
    bool json = false;
    bool quiet = false;    // list: serial numbers only
    bool all = false;      // update: every attached Pixavon
    bool yes = false;      // update, restore-data: no confirmation
    bool noVerify = false; // update: no read-back check
    QString device;        // a serial number, UUID or a unique prefix of one
    QString package;       // update: a package file outside the bundle
};

struct ParsedCommandLine {
    bool ok = false;
    Options options;
    QString error; // one line, when not ok
};

// `arguments` excludes the program name.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

// The help of a command, or of the program for Command::None.
QString helpText(Options::Command command);
QString versionText();

} // namespace Pixavonctl
