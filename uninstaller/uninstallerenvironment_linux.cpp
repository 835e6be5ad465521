#include "uninstaller.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace OVD::Uninstall {

// The program's own path comes from the kernel only (never from argv or the environment), and
// the elevation program is always the system's pkexec.
Uninstaller::Environment Uninstaller::Environment::current()
{
    Environment environment;
    environment.effectiveUid = ::geteuid();
    environment.realUid = ::getuid();
    char resolved[PATH_MAX];
    if (::realpath("/proc/self/exe", resolved))
        environment.executablePath = QFile::decodeName(resolved);
    environment.elevationProgram = QStringLiteral("/usr/bin/pkexec");
    environment.callerUid = qgetenv("PKEXEC_UID");
    return environment;
}

} // namespace OVD::Uninstall
