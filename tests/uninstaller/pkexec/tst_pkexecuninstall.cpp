/*
 * Runs the installed uninstaller as an ordinary user and checks that its exit status, its messages
 * and the files left behind agree with what polkit answered. main() enters the mount namespace and
 * hands any problem to the test object. For each row, init() sets up the private folders and the
 * user, throughPkexec() writes the rule, starts the daemons the row wants, installs and
 * uninstalls, and cleanup() stops the daemons and unmounts. The order matters: the rule and the
 * bus come before polkitd, and the daemons go before the mounts.
 */
#include "command.h"
#include "installation.h"
#include "privatemounts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Has to be in standard error when the uninstallation fails, and must not be there when it
// succeeds.
const QByteArray kFailureLine = "Unable to uninstall Orvandella Pixavon: An error has prevented uninstallation.";
const QString kSettings = QStringLiteral("/.config/Orvandella Design/Pixavon Setup.conf");
// The same path stands in the listen element of kBusConfig. startBus() waits for this one, so the
// two have to change together.
const QString kBusSocket = QStringLiteral("/run/dbus/system_bus_socket");

// A system bus that lets everyone talk to everyone: the test is about pkexec and polkit.
const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>system</type>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
    "  <policy context=\"default\">\n"
    "    <allow user=\"*\"/>\n"
    "    <allow own=\"*\"/>\n"
    "    <allow send_type=\"method_call\"/>\n"
    "    <allow send_type=\"signal\"/>\n"
    "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
    "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
    "    <allow receive_type=\"method_call\"/>\n"
    "    <allow receive_type=\"method_return\"/>\n"
    "    <allow receive_type=\"error\"/>\n"
    "    <allow receive_type=\"signal\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// A daemon that dies with the test, however the test ends.
class Daemon : public QProcess
{
protected:
    // Runs in the forked child before it becomes the daemon. The call has to be made there: the
    // setting belongs to the process that asks for it and is not inherited through fork.
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

// QFileInfo::exists() follows symbolic links and says no for one whose target is gone. The second
// test counts such a link as present, so a dangling link left by the uninstaller is noticed.
bool present(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// Makes the parent folders first and replaces a file that is already there. A failed open and a
// short write both give false.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The condition is tried before the clock is looked at, so it runs at least once. The limit is
// checked only between tries, and a slow condition can therefore take longer than timeoutMs.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}
} // namespace

// The uninstaller started by an ordinary user, through the real pkexec, against a real polkitd
// on a system bus of the test's own: a mount namespace with throw-away /etc, /usr, /opt and /var
// (overlays), a fresh /run with the bus socket, a read-only "/", and a test user made with
// useradd in the private /etc. A polkit rule per case says yes, no, or asks for a password that
// no agent can give.
class TestPkexecUninstall : public QObject
{
    Q_OBJECT

public:
    // An empty text means that the namespace was entered. A problem is kept for init(), which
    // turns it into a skip with the reason.
    explicit TestPkexecUninstall(QString namespaceProblem) : namespaceProblem(std::move(namespaceProblem)) {}

private slots:
    void init();
    void cleanup();
    void throughPkexec_data();
    void throughPkexec();

private:
    void startBus();
    void startPolkit();
    void startDaemon(std::unique_ptr<Daemon>& daemon, const QString& name, const QString& program,
                     const QStringList& arguments);
    void stopDaemons();

    QString namespaceProblem;
    // Members are destroyed in reverse order, so polkit and then bus go before mounts.
    PrivateMounts mounts;
    std::unique_ptr<Daemon> bus, polkit;
    QString user, home;
};

void TestPkexecUninstall::init()
{
    if (!namespaceProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mount namespace: ") + namespaceProblem));
    // The tools are gathered before skipping, so that one message names all that are missing.
    QStringList missing;
    for (const char* tool : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd", "/usr/bin/dbus-daemon", "/usr/bin/dbus-send",
                             "/usr/sbin/useradd", "/usr/bin/setpriv"}) {
        if (!QFileInfo(QString::fromLatin1(tool)).isExecutable())
            missing.append(QString::fromLatin1(tool));
    }
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("missing (scripts/install-deps.sh installs them): ") + missing.join(QLatin1Char(' '))));
    // The case does a real install, so both bundles must lie under /opt, which is one of the
    // folders overlaid below.
    for (const QString& root : {Installation::setupBundle(), Installation::uninstallerBundle()}) {
        if (!root.startsWith(QLatin1String("/opt/")))
            QSKIP(qPrintable(QStringLiteral("the build installs to %1, outside /opt").arg(root)));
    }

    QString why;
    // Each step runs only if those before it succeeded, so why is not overwritten after the first
    // failure. /run/dbus has to be made after the tmpfs is mounted, or it would be made in the
    // /run underneath and be hidden.
    bool ready = mounts.start(&why);
    for (const char* folder : {"/opt", "/usr", "/etc", "/var"})
        ready = ready && mounts.overlay(QString::fromLatin1(folder), &why);
    ready = ready && mounts.tmpfs(QStringLiteral("/run"), &why) && QDir().mkpath(QStringLiteral("/run/dbus"))
        && mounts.overlay(qEnvironmentVariable("PIXAVON_BUILD_DIR"), &why) && mounts.readOnlyRoot(&why);
    if (!ready)
        QSKIP(qPrintable(QStringLiteral("cannot set up the throw-away system folders: ") + why));

    // The process id keeps the name apart from that of another run at the same time: process 4711
    // makes the user pixavon4711.
    user = QStringLiteral("pixavon%1").arg(::getpid());
    home = mounts.scratch() + QStringLiteral("/own/home");
    const Command added = Command::run(QStringLiteral("/usr/sbin/useradd"),
                                       {QStringLiteral("--create-home"), QStringLiteral("--home-dir"), home,
                                        QStringLiteral("--shell"), QStringLiteral("/bin/sh"), user});
    QVERIFY2(added.succeeded(), qPrintable(added.describe()));
    QVERIFY(writeFile(home + kSettings, "[General]\ngeometry=@ByteArray()\n"));
    // The settings file and its folders were made by the test's own user, so the home is handed
    // over after they are written. The colon with nothing behind it makes chown take the user's
    // login group.
    const Command owned = Command::run(QStringLiteral("chown"), {QStringLiteral("-R"), user + QLatin1Char(':'), home});
    QVERIFY2(owned.succeeded(), qPrintable(owned.describe()));
}

// Daemons write to files of their own; a case that fails shows them.
void TestPkexecUninstall::startDaemon(std::unique_ptr<Daemon>& daemon, const QString& name, const QString& program,
                                      const QStringList& arguments)
{
    daemon = std::make_unique<Daemon>();
    // Both streams share one log. Standard output starts the file afresh, and standard error is
    // opened for appending so that it does not empty it again.
    daemon->setStandardOutputFile(mounts.scratch() + QStringLiteral("/own/") + name + QStringLiteral(".log"));
    daemon->setStandardErrorFile(mounts.scratch() + QStringLiteral("/own/") + name + QStringLiteral(".log"),
                                 QIODevice::Append);
    daemon->start(program, arguments);
    // This shows only that the program was started, not that it is ready to serve; startBus() and
    // startPolkit() wait for that themselves.
    QVERIFY2(daemon->waitForStarted(), qPrintable(daemon->errorString()));
}

void TestPkexecUninstall::startBus()
{
    const QString busConfig = mounts.scratch() + QStringLiteral("/own/system-bus.conf");
    QVERIFY(writeFile(busConfig, kBusConfig));
    // With --nofork the daemon stays the very process that QProcess started, so stopDaemons() can
    // end it.
    startDaemon(bus, QStringLiteral("dbus-daemon"), QStringLiteral("/usr/bin/dbus-daemon"),
                {QStringLiteral("--config-file=") + busConfig, QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    // A failed QVERIFY2 in startDaemon() returns from that function only, so the failure has to be
    // asked for here before going on.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(waitFor([] { return QFileInfo::exists(kBusSocket); }, 10000), "the system bus did not come up");
}

void TestPkexecUninstall::startPolkit()
{
    startDaemon(polkit, QStringLiteral("polkitd"), QStringLiteral("/usr/lib/polkit-1/polkitd"), {QStringLiteral("--no-debug")});
    if (QTest::currentTestFailed())
        return;
    const bool onBus = waitFor(
        [] {
            // The question goes to the bus daemon itself, which answers whether the name is taken
            // and does not start a service for it. A call that fails counts as not yet, and
            // waitFor() tries again.
            const Command asked = Command::run(
                QStringLiteral("/usr/bin/dbus-send"),
                {QStringLiteral("--system"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
                 QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                 QStringLiteral("string:org.freedesktop.PolicyKit1")});
            return asked.succeeded() && asked.out.contains("boolean true");
        },
        20000);
    QVERIFY2(onBus, "polkitd did not take its name on the bus");
}

void TestPkexecUninstall::stopDaemons()
{
    // polkitd is a client of the bus, so it is stopped while the bus still runs. A daemon that the
    // row did not start is null and passed over, and one that ignores the request to end for three
    // seconds is killed.
    for (std::unique_ptr<Daemon>* daemon : {&polkit, &bus}) {
        if (*daemon) {
            (*daemon)->terminate();
            if (!(*daemon)->waitForFinished(3000)) {
                (*daemon)->kill();
                (*daemon)->waitForFinished(3000);
            }
            daemon->reset();
        }
    }
}

void TestPkexecUninstall::cleanup()
{
    // The logs lie in the scratch folder, so they are read before the mounts are taken down.
    if (QTest::currentTestFailed() && !mounts.scratch().isEmpty()) {
        for (const char* name : {"dbus-daemon", "polkitd"}) {
            QFile log(mounts.scratch() + QStringLiteral("/own/%1.log").arg(QLatin1String(name)));
            if (log.open(QIODevice::ReadOnly))
                qWarning("%s said:\n%s", name, log.readAll().constData());
        }
    }
    // A process that still has files open in a mount keeps it busy, so the daemons end first.
    stopDaemons();
    mounts.unmountAll();
}

void TestPkexecUninstall::throughPkexec_data()
{
    QTest::addColumn<QString>("rule");   // what polkit answers for the test user; empty: no rule
    QTest::addColumn<bool>("runBus");    // false: no system bus at all
    QTest::addColumn<bool>("runPolkit"); // false: no polkitd on the bus
    QTest::addColumn<int>("expectedExit");
    QTest::addColumn<QString>("pkexecSays"); // in standard error; empty: nothing in particular

    QTest::newRow("ruleSaysYes") << "YES" << true << true << 0 << "";
    QTest::newRow("ruleSaysNo") << "NO" << true << true << 1 << "Not authorized";
    // 0x7f is 127, the status pkexec gives when it is not authorized or cannot get an
    // authorization. The uninstaller itself ends with 1 in each of the failing rows.
    QTest::newRow("passwordWithoutAgent") << "AUTH_ADMIN" << true << true << 1 << "pkexec returned 0x7f";
    QTest::newRow("noPolkitd") << "" << true << false << 1 << "PolicyKit1 was not provided";
    QTest::newRow("noSystemBus") << "" << false << false << 1 << "Error getting authority";
}

void TestPkexecUninstall::throughPkexec()
{
    QFETCH(QString, rule);
    QFETCH(bool, runBus);
    QFETCH(bool, runPolkit);
    QFETCH(int, expectedExit);
    QFETCH(QString, pkexecSays);

    if (!rule.isEmpty()) {
        // Written before polkitd starts, so that the rule is there when it first loads its rules.
        // Polkit takes the files in the order of their names and the first answer given decides,
        // hence the 00 in front. The rule looks at the user alone, whatever the action is: for YES
        // and pixavon4711 it returns polkit.Result.YES to that user and leaves others to the later
        // rules.
        QVERIFY(writeFile(QStringLiteral("/etc/polkit-1/rules.d/00-pixavon-test.rules"),
                          QStringLiteral("polkit.addRule(function(action, subject) {\n"
                                         "    if (subject.user == \"%1\") return polkit.Result.%2;\n"
                                         "});\n")
                              .arg(user, rule)
                              .toUtf8()));
    }
    if (runBus)
        startBus();
    // startBus() cannot end this function from within, and without a bus polkitd would only wait
    // in vain for its name.
    if (QTest::currentTestFailed())
        return;
    if (runPolkit)
        startPolkit();
    if (QTest::currentTestFailed())
        return;

    QString why;
    // The paths returned are kept, as they are what the checks below look for. An empty list means
    // that the install failed, with the reason in why.
    const QStringList installed = Installation::install({}, QString(), &why);
    QVERIFY2(!installed.isEmpty(), qPrintable(why));

    // As the user would start it: their ids, their groups, their own small environment.
    const Command result = Command::run(QStringLiteral("/usr/bin/setpriv"),
                                        {QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
                                         QStringLiteral("--init-groups"), QStringLiteral("--reset-env"),
                                         Installation::uninstallerProgram(), QStringLiteral("-quiet")});
    // The exit code counts only together with finished, so a run that did not come to its end
    // cannot pass by its code.
    QVERIFY2(result.finished && result.exitCode == expectedExit, qPrintable(result.describe()));
    QVERIFY2(result.err.contains(pkexecSays.toUtf8()), qPrintable(result.describe()));

    if (expectedExit == 0) {
        for (const QString& path : installed)
            QVERIFY2(!present(path), qPrintable(path + QStringLiteral(" is still there")));
        // The settings lie in the home of the user who started the uninstaller, not in that of
        // root, so this shows that the elevated run still worked for the right user.
        QVERIFY(!present(home + kSettings));
        QVERIFY2(result.out.contains("removed " + (home + kSettings).toUtf8()), qPrintable(result.describe()));
        QVERIFY2(!result.err.contains(kFailureLine), qPrintable(result.describe()));
    } else {
        QVERIFY2(result.err.contains(kFailureLine), qPrintable(result.describe()));
        // This holds for each failing row, with or without daemons; the row's own pkexecSays then
        // tells the causes apart.
        QVERIFY2(result.err.contains("pkexec returned 0x7f"), qPrintable(result.describe()));
        // A refused uninstallation must leave everything in place: each installed path and the
        // user's settings are looked for again.
        for (const QString& path : installed)
            QVERIFY2(present(path), qPrintable(path + QStringLiteral(" was removed")));
        QVERIFY(present(home + kSettings));
    }
}

int main(int argc, char** argv)
{
    // Before anything else, while the process has a single thread.
    const QString problem = PrivateMounts::enterNamespace();
    // dbus-send and polkitd inherit this environment. With the variable set they would go to the
    // address in it and not to the default system bus socket, where the test's own bus listens.
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    QCoreApplication application(argc, argv);
    TestPkexecUninstall test(problem);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pkexecuninstall.moc"
