#include "uninstaller.h"

#include "alertpanel.h"
#include "childprocess.h"
#include "diagnostics.h"
#include "installrecord.h"
#include "mounttable.h"
#include "removalplan.h"
#include "trustedscript.h"
#include "uninstallertexts.h"
#include "useraccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace OVD::Uninstall {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("Uninstaller", text); }

// The removal scripts run with a fixed, small environment, not with whatever the caller had.
const QByteArray kSearchPath = QByteArrayLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
const QByteArray kLocale = QByteArrayLiteral("LC_ALL=C.UTF-8");

std::optional<uid_t> parseUid(const QByteArray& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || text.isEmpty() || text.startsWith('+') || text.startsWith('-') || value > 0xfffffffeULL)
        return std::nullopt;
    return uid_t(value);
}
} // namespace

Uninstaller::Uninstaller(Environment environment) : env(std::move(environment)) {}

bool Uninstaller::isQuiet(const QStringList& arguments)
{
    return arguments.mid(1).contains(QLatin1String(Texts::kQuietOption));
}

QString Uninstaller::bundleDir() const
{
    return QDir::cleanPath(QFileInfo(env.executablePath).absolutePath() + QStringLiteral("/.."));
}

QString Uninstaller::resourcesDir() const { return bundleDir() + QStringLiteral("/Resources"); }

int Uninstaller::run(const QStringList& arguments)
{
    const bool quiet = isQuiet(arguments);
    if (env.executablePath.isEmpty()) {
        report("main", __LINE__, "the program's own path is unknown");
        return 1;
    }
    // A package's files are not ours to remove: say how to remove the package, remove nothing.
    const QString package = InstallRecord::packageName(resourcesDir() + QLatin1Char('/') + QLatin1String(Texts::kInstallRecord));
    if (!package.isEmpty()) {
        const QString message = tr(Texts::kPackagedMessage).arg(package);
        if (quiet) {
            if (env.callerUid.isEmpty()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(tr(Texts::kPackagedTitle)), qPrintable(message));
                std::fflush(stderr);
            }
        } else {
            OVDRunAlertPanel(tr(Texts::kPackagedTitle), message, tr(Texts::kOk), QString(), QString());
        }
        return 1;
    }
    if (!quiet
        && OVDRunAlertPanel(tr(Texts::kConfirmTitle), tr(Texts::kConfirmMessage), tr(Texts::kYes), tr(Texts::kNo),
                            QString())
               != kAlertDefaultReturn)
        return 0;

    const int status = env.effectiveUid == 0 ? runAsRoot() : runAsUser();

    if (!quiet) {
        if (status != 0)
            OVDRunAlertPanel(tr(Texts::kFailureTitle), tr(Texts::kFailureMessage), tr(Texts::kOk), QString(), QString());
        else
            OVDRunAlertPanel(tr(Texts::kSuccessTitle), QString::fromLatin1(Texts::kSuccessMessage), tr(Texts::kOk),
                             QString(), QString());
    } else if (status != 0 && env.callerUid.isEmpty()) {
        // Quiet and not the copy that pkexec started (whose caller reports): the failure in words.
        std::fprintf(stderr, "%s: %s\n", qPrintable(tr(Texts::kFailureTitle)), qPrintable(tr(Texts::kFailureMessage)));
        std::fflush(stderr);
    }
    return status != 0 ? 1 : 0;
}

// Started by a user: the same program again as root, quiet, through the elevation program. That
// copy does the whole removal, so there is one password prompt for all of it.
int Uninstaller::runAsUser()
{
    ChildProcess elevation;
    elevation.program = QFile::encodeName(env.elevationProgram);
    elevation.arguments = {elevation.program, QFile::encodeName(env.executablePath), Texts::kQuietOption};
    const ChildProcess::Result result = elevation.run();
    if (result.startError != 0) {
        report("main", __LINE__, "execve returned %d (%s)", result.startError, std::strerror(result.startError));
        return result.startError;
    }
    if (result.status != 0)
        report("main", __LINE__, "pkexec returned 0x%lx", static_cast<unsigned long>(result.status));
    return result.status;
}

// As root: the root script, then (when pkexec names the user who asked) the user's script as
// that user. Nothing runs unless both scripts pass the checks.
int Uninstaller::runAsRoot()
{
    if (env.realUid != 0 && ::setuid(0) != 0) {
        const int error = errno;
        report("main", __LINE__, "setuid returned %d (%s)", error, std::strerror(error));
        return kSetuidFailed;
    }

    const QString bundle = bundleDir();
    const TrustedScript rootScript = TrustedScript::load(resourcesDir() + QLatin1Char('/') + Texts::kRootScript, bundle);
    const TrustedScript userScript = TrustedScript::load(resourcesDir() + QLatin1Char('/') + Texts::kUserScript, bundle);
    for (const TrustedScript* script : {&rootScript, &userScript}) {
        if (!script->isValid()) {
            report("main", __LINE__, "refusing to run the removal scripts: %s", qPrintable(script->error()));
            return kRefused;
        }
    }

    // The record checked in full before anything runs: the root script removes only what it lists.
    const QString record = resourcesDir() + QLatin1Char('/') + QLatin1String(Texts::kInstallRecord);
    const RemovalPlan plan = RemovalPlan::make(record, bundle, MountTable::current());
    if (!plan.isValid()) {
        report("main", __LINE__, "refusing to uninstall: %s", qPrintable(plan.error()));
        return kRefused;
    }

    std::optional<UserAccount> caller;
    if (!env.callerUid.isEmpty()) {
        const std::optional<uid_t> uid = parseUid(env.callerUid);
        if (uid && *uid != 0)
            caller = UserAccount::byUid(*uid);
        if (!uid || (*uid != 0 && !caller)) {
            report("main", __LINE__, "PKEXEC_UID %s names no user", env.callerUid.constData());
            return kRefused;
        }
    }

    for (const QString& note : plan.notes())
        std::printf("%s\n", qPrintable(note));
    std::fflush(stdout);
    if (const int status = runScript(rootScript, Texts::kRootScript, nullptr, plan.scriptInput())) {
        report("main", __LINE__, "%s returned 0x%lx", Texts::kRootScript, static_cast<unsigned long>(status));
        return status;
    }
    if (caller) {
        if (const int status = runScript(userScript, Texts::kUserScript, &*caller, QByteArray())) {
            report("main", __LINE__, "%s returned 0x%x", Texts::kUserScript, static_cast<unsigned>(status));
            return status;
        }
    }
    return 0;
}

// Runs the script's checked bytes with /bin/sh, handed over as a sealed file at descriptor 3 that
// the shell reads with "." (so its size is bounded by the check alone, not by the limit on one
// argument), $0 its real path and its arguments positional parameters (never parsed by a shell):
// the product and the Resources folder; its standard input is `input`. The user's script runs as that user, so it can reach only what the
// user could remove themselves.
int Uninstaller::runScript(const TrustedScript& script, const char* name, const UserAccount* user,
                           const QByteArray& input)
{
    ChildProcess process;
    process.program = QByteArrayLiteral("/bin/sh");
    process.arguments = {QByteArrayLiteral("sh"), QByteArrayLiteral("-c"), QByteArrayLiteral(". /dev/fd/3"),
                         QFile::encodeName(script.path()), Texts::kProduct, QFile::encodeName(resourcesDir())};
    process.inputs.insert(3, script.content());
    process.inputs.insert(0, input);
    process.workingDirectory = QByteArrayLiteral("/");
    if (user) {
        process.identity = ChildProcess::Identity{user->uid, user->gid, user->name};
        process.environment = QByteArrayList{kSearchPath, kLocale, "HOME=" + user->home, "USER=" + user->name,
                                             "LOGNAME=" + user->name};
    } else {
        process.environment = QByteArrayList{kSearchPath, kLocale, QByteArrayLiteral("HOME=/root"),
                                             QByteArrayLiteral("USER=root"), QByteArrayLiteral("LOGNAME=root")};
    }
    const ChildProcess::Result result = process.run();
    if (result.startError != 0) {
        report("main", __LINE__, "execve of %s returned %d (%s)", name, result.startError,
               std::strerror(result.startError));
        return result.startError;
    }
    return result.status;
}

} // namespace OVD::Uninstall
