#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class TrustedScript;
struct UserAccount;

namespace OVD::Uninstall {

// The uninstaller's run. Started by a user: confirm, then start the program again as root
// through the elevation program (one password prompt) and report the outcome. As root: run the
// removal scripts from the program's own bundle, <bundle>/bin/uninstaller beside
// <bundle>/Resources.
class Uninstaller
{
public:
    // Status of a failed setuid, as the original platform's authorisation service counted it.
    static constexpr int kSetuidFailed = -50;
    // Status of a run that refused to start a script.
    static constexpr int kRefused = -1;

    // What the run depends on outside the program. current() reads it from the process: ids,
    // the real path of /proc/self/exe, pkexec, and PKEXEC_UID (the user who asked pkexec).
    struct Environment {
        uid_t effectiveUid = 0;
        uid_t realUid = 0;
        QString executablePath;
        QString elevationProgram;
        QByteArray callerUid;

        static Environment current();
    };

    explicit Uninstaller(Environment environment);

    static bool isQuiet(const QStringList& arguments);
    // Runs with the program's arguments (the program name first); returns the exit status, 0 or 1.
    int run(const QStringList& arguments);

    QString bundleDir() const;
    QString resourcesDir() const;

private:
    int runAsUser();
    int runAsRoot();
    int runScript(const TrustedScript& script, const char* name, const UserAccount* user, const QByteArray& input);

    Environment env;
};

} // namespace OVD::Uninstall
