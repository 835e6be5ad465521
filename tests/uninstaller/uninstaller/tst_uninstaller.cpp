#include "uninstaller.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using OVD::Uninstall::Uninstaller;

namespace {
const QString kConfirmTitle = QStringLiteral("Uninstall Orvandella Pixavon?");
const QString kConfirmMessage =
    QStringLiteral("This utility removes all Orvandella Pixavon software.  Do you wish to continue?");
const QString kFailureTitle = QStringLiteral("Unable to uninstall Orvandella Pixavon");
const QString kFailureMessage = QStringLiteral("An error has prevented uninstallation.");
const QString kSuccessTitle = QStringLiteral("Orvandella Pixavon has been uninstalled.");

// One alert as it was shown.
struct Alert {
    QString title, message, defaultButton;
    QStringList buttons;
};

// Watches for the uninstaller's alerts, notes each one and answers it with the button of the
// given text ("Yes" for the confirmation unless told otherwise, "OK" for the outcome).
class AlertWatcher : public QObject
{
public:
    QList<Alert> alerts;
    QString confirmAnswer = QStringLiteral("Yes");

    AlertWatcher() { qApp->installEventFilter(this); }
    ~AlertWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(object);
        if (!box || event->type() != QEvent::Show || box->property("pixavonSeen").toBool())
            return false;
        box->setProperty("pixavonSeen", true);
        Alert alert{box->text(), box->informativeText(), box->defaultButton() ? box->defaultButton()->text() : QString(), {}};
        for (QAbstractButton* button : box->buttons())
            alert.buttons.append(button->text());
        alerts.append(alert);
        const QString answer = alert.title == kConfirmTitle ? confirmAnswer : QStringLiteral("OK");
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer)
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        }
        return false;
    }
};

void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
    file.close();
    file.setPermissions(permissions);
}

constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// A stand-in that notes one line per run in the log: its name, $0, its arguments, who it ran as,
// what it saw of HOME, USER, the test's own variable and its working folder; then exits.
QByteArray standIn(const QString& name, const QString& log, int exitCode)
{
    return QStringLiteral("#!/bin/sh\n"
                          "printf '%s|%s|%s|%s|%s:%s|%s|%s|%s|%s\\n' '%1' \"$0\" \"${1-}\" \"${2-}\" \"$(id -u)\" \"$(id -g)\" "
                          "\"${HOME-}\" \"${USER-}\" \"${PIXAVON_TEST_LEAK-unset}\" \"$PWD\" >> '%2'\n"
                          "exit %3\n")
        .arg(name, log)
        .arg(exitCode)
        .toUtf8();
}
} // namespace

// The uninstaller's run inside the test process, with a bundle made by each case: the real
// alerts (answered by a watcher), a stand-in for pkexec on the user's path, and stand-in scripts
// on root's path, each noting how it was run.
class TestUninstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void answeringNoRunsNothing();
    void userPath_data();
    void userPath();
    void rootPath_data();
    void rootPath();
    void unsafeScriptsAreRefused_data();
    void unsafeScriptsAreRefused();
    void scriptsRunFromWhatWasChecked();
    void largeScriptRuns();
    void packagedInstallGoesToThePackageManager_data();
    void packagedInstallGoesToThePackageManager();

private:
    Uninstaller::Environment userEnvironment(const QString& elevation) const;
    Uninstaller::Environment rootEnvironment(const QByteArray& callerUid) const;
    void makeBundle(int rootExit, int userExit);
    QStringList logLines() const;

    std::unique_ptr<QTemporaryDir> fixture;
    QString bundle, resources, log;
    uid_t nobodyUid = 0;
    gid_t nobodyGid = 0;
};

void TestUninstaller::initTestCase()
{
    qputenv("PIXAVON_TEST_LEAK", "leaked");
    const struct passwd* nobody = ::getpwnam("nobody");
    QVERIFY2(nobody, "the system has no user nobody");
    nobodyUid = nobody->pw_uid;
    nobodyGid = nobody->pw_gid;
}

// The bundle lies where every folder above it is root's alone, as an installed one does: /run
// when the test runs as root. The log folder beside it is open to all, for the user's script.
void TestUninstaller::init()
{
    const bool root = ::geteuid() == 0;
    fixture = std::make_unique<QTemporaryDir>(root ? QStringLiteral("/run/pixavon-uninstaller-XXXXXX")
                                                   : QDir::tempPath() + QStringLiteral("/pixavon-uninstaller-XXXXXX"));
    QVERIFY2(fixture->isValid(), qPrintable(fixture->errorString()));
    QFile::setPermissions(fixture->path(), kExecutable);
    bundle = fixture->path() + QStringLiteral("/bundle");
    resources = bundle + QStringLiteral("/Resources");
    QVERIFY(QDir().mkpath(bundle + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(resources));
    QVERIFY(QDir().mkpath(fixture->path() + QStringLiteral("/log")));
    QFile::setPermissions(fixture->path() + QStringLiteral("/log"), QFile::Permissions(0x7777));
    log = fixture->path() + QStringLiteral("/log/runs");
    writeFile(log, QByteArray(), QFile::Permissions(0x6666));
}

void TestUninstaller::cleanup() { fixture.reset(); }

Uninstaller::Environment TestUninstaller::userEnvironment(const QString& elevation) const
{
    Uninstaller::Environment environment;
    environment.effectiveUid = 1000;
    environment.realUid = 1000;
    environment.executablePath = bundle + QStringLiteral("/bin/uninstaller");
    environment.elevationProgram = elevation;
    return environment;
}

Uninstaller::Environment TestUninstaller::rootEnvironment(const QByteArray& callerUid) const
{
    Uninstaller::Environment environment;
    environment.effectiveUid = 0;
    environment.realUid = 0;
    environment.executablePath = bundle + QStringLiteral("/bin/uninstaller");
    environment.elevationProgram = QStringLiteral("/nonexistent/never-used");
    environment.callerUid = callerUid;
    return environment;
}

void TestUninstaller::makeBundle(int rootExit, int userExit)
{
    writeFile(resources + QStringLiteral("/install.manifest"),
              "format\t2\norigin\tcmake\nprefix\t" + bundle.toUtf8() + "\n",
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    writeFile(resources + QStringLiteral("/uninstall_uid_root.sh"), standIn(QStringLiteral("root"), log, rootExit), kExecutable);
    writeFile(resources + QStringLiteral("/uninstall.sh"), standIn(QStringLiteral("user"), log, userExit), kExecutable);
}

QStringList TestUninstaller::logLines() const
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestUninstaller::answeringNoRunsNothing()
{
    const QString elevation = fixture->path() + QStringLiteral("/pkexec");
    writeFile(elevation, standIn(QStringLiteral("pkexec"), log, 0), kExecutable);
    AlertWatcher watcher;
    watcher.confirmAnswer = QStringLiteral("No");

    Uninstaller uninstaller(userEnvironment(elevation));
    QCOMPARE(uninstaller.run({QStringLiteral("uninstaller")}), 0);

    QCOMPARE(watcher.alerts.size(), 1);
    const Alert& confirmation = watcher.alerts.first();
    QCOMPARE(confirmation.title, kConfirmTitle);
    QCOMPARE(confirmation.message, kConfirmMessage);
    QCOMPARE(confirmation.buttons, QStringList({QStringLiteral("Yes"), QStringLiteral("No")}));
    QCOMPARE(confirmation.defaultButton, QStringLiteral("Yes"));
    QVERIFY2(logLines().isEmpty(), qPrintable(logLines().join(QLatin1Char('\n'))));
}

// Started by a user: the outcome is pkexec's (exit 126 when the prompt is cancelled, 127 when
// polkit says no or cannot be asked, 1 when the privileged copy failed).
void TestUninstaller::userPath_data()
{
    QTest::addColumn<int>("elevationExit"); // -1: no such program
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expectedExit");
    QTest::addColumn<QString>("outcomeTitle"); // empty: no alert at all

    const QStringList plain{QStringLiteral("uninstaller")};
    const QStringList quiet{QStringLiteral("uninstaller"), QStringLiteral("-quiet")};
    QTest::newRow("succeeded") << 0 << plain << 0 << kSuccessTitle;
    QTest::newRow("passwordCancelled") << 126 << plain << 1 << kFailureTitle;
    QTest::newRow("notAuthorised") << 127 << plain << 1 << kFailureTitle;
    QTest::newRow("privilegedCopyFailed") << 1 << plain << 1 << kFailureTitle;
    QTest::newRow("noElevationProgram") << -1 << plain << 1 << kFailureTitle;
    QTest::newRow("quietSucceeded") << 0 << quiet << 0 << QString();
    QTest::newRow("quietCancelled") << 126 << quiet << 1 << QString();
    QTest::newRow("quietNoElevationProgram") << -1 << quiet << 1 << QString();
    QTest::newRow("quietAmongOtherArguments")
        << 127 << QStringList{QStringLiteral("uninstaller"), QStringLiteral("-psn_0_1"), QStringLiteral("-quiet")} << 1
        << QString();
    QTest::newRow("quietAsProgramNameOnly") << 0 << QStringList{QStringLiteral("-quiet")} << 0 << kSuccessTitle;
}

void TestUninstaller::userPath()
{
    QFETCH(int, elevationExit);
    QFETCH(QStringList, arguments);
    QFETCH(int, expectedExit);
    QFETCH(QString, outcomeTitle);

    QString elevation = fixture->path() + QStringLiteral("/pkexec");
    if (elevationExit >= 0)
        writeFile(elevation, standIn(QStringLiteral("pkexec"), log, elevationExit), kExecutable);
    else
        elevation = fixture->path() + QStringLiteral("/no-such-pkexec");
    makeBundle(0, 0);
    AlertWatcher watcher;

    Uninstaller uninstaller(userEnvironment(elevation));
    QCOMPARE(uninstaller.run(arguments), expectedExit);

    if (outcomeTitle.isEmpty()) {
        QCOMPARE(watcher.alerts.size(), 0);
    } else {
        QCOMPARE(watcher.alerts.size(), 2);
        QCOMPARE(watcher.alerts.at(0).title, kConfirmTitle);
        const Alert& outcome = watcher.alerts.at(1);
        QCOMPARE(outcome.title, outcomeTitle);
        QCOMPARE(outcome.message, outcomeTitle == kSuccessTitle ? QString() : kFailureMessage);
        QCOMPARE(outcome.buttons, QStringList{QStringLiteral("OK")});
    }

    // pkexec gets the program's own path and -quiet, nothing else; the scripts are not touched
    // by the unprivileged copy.
    const QStringList runs = logLines();
    if (elevationExit < 0) {
        QVERIFY(runs.isEmpty());
    } else {
        QCOMPARE(runs.size(), 1);
        const QStringList fields = runs.first().split(QLatin1Char('|'));
        QCOMPARE(fields.at(0), QStringLiteral("pkexec"));
        QCOMPARE(fields.at(2), bundle + QStringLiteral("/bin/uninstaller"));
        QCOMPARE(fields.at(3), QStringLiteral("-quiet"));
    }
}

// As root: the root script always (as root, with real and effective ids 0), then the user's
// script as the user pkexec names. Each gets the product and the Resources folder, a clean
// environment and "/" as working folder.
void TestUninstaller::rootPath_data()
{
    QTest::addColumn<QByteArray>("callerUid"); // "nobody": the uid of user nobody
    QTest::addColumn<int>("rootExit");
    QTest::addColumn<int>("userExit");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<int>("expectedExit");
    QTest::addColumn<QStringList>("expectedRuns");

    const QStringList rootOnly{QStringLiteral("root")};
    const QStringList both{QStringLiteral("root"), QStringLiteral("user")};
    QTest::newRow("startedAsRoot") << QByteArray() << 0 << 0 << false << 0 << rootOnly;
    QTest::newRow("startedAsRootQuiet") << QByteArray() << 0 << 0 << true << 0 << rootOnly;
    QTest::newRow("throughPkexec") << QByteArray("nobody") << 0 << 0 << true << 0 << both;
    QTest::newRow("throughPkexecByRoot") << QByteArray("0") << 0 << 0 << true << 0 << rootOnly;
    QTest::newRow("rootScriptFails") << QByteArray("nobody") << 3 << 0 << false << 1 << rootOnly;
    QTest::newRow("rootScriptFailsQuiet") << QByteArray() << 1 << 0 << true << 1 << rootOnly;
    QTest::newRow("userScriptFails") << QByteArray("nobody") << 0 << 4 << false << 1 << both;
    QTest::newRow("callerUnknown") << QByteArray("3999999999") << 0 << 0 << true << 1 << QStringList();
    QTest::newRow("callerGarbled") << QByteArray("12ab") << 0 << 0 << true << 1 << QStringList();
    QTest::newRow("callerNegative") << QByteArray("-1") << 0 << 0 << true << 1 << QStringList();
}

void TestUninstaller::rootPath()
{
    if (::geteuid() != 0)
        QSKIP("root's path runs scripts as root and as another user: needs root (CI runs as root)");
    QFETCH(QByteArray, callerUid);
    QFETCH(int, rootExit);
    QFETCH(int, userExit);
    QFETCH(bool, quiet);
    QFETCH(int, expectedExit);
    QFETCH(QStringList, expectedRuns);

    if (callerUid == "nobody")
        callerUid = QByteArray::number(nobodyUid);
    makeBundle(rootExit, userExit);
    AlertWatcher watcher;

    Uninstaller uninstaller(rootEnvironment(callerUid));
    QStringList arguments{QStringLiteral("uninstaller")};
    if (quiet)
        arguments.append(QStringLiteral("-quiet"));
    QCOMPARE(uninstaller.run(arguments), expectedExit);

    if (quiet) {
        QCOMPARE(watcher.alerts.size(), 0);
    } else {
        QCOMPARE(watcher.alerts.size(), 2);
        QCOMPARE(watcher.alerts.at(1).title, expectedExit == 0 ? kSuccessTitle : kFailureTitle);
    }

    const QStringList runs = logLines();
    QStringList names;
    for (const QString& run : runs)
        names.append(run.section(QLatin1Char('|'), 0, 0));
    QCOMPARE(names, expectedRuns);
    for (const QString& run : runs) {
        const QStringList fields = run.split(QLatin1Char('|'));
        const bool user = fields.at(0) == QLatin1String("user");
        QCOMPARE(fields.at(1), resources + (user ? QStringLiteral("/uninstall.sh") : QStringLiteral("/uninstall_uid_root.sh")));
        QCOMPARE(fields.at(2), QStringLiteral("Pixavon"));
        QCOMPARE(fields.at(3), resources);
        if (user) {
            const struct passwd* nobody = ::getpwuid(nobodyUid);
            QCOMPARE(fields.at(4), QStringLiteral("%1:%2").arg(nobodyUid).arg(nobodyGid));
            QCOMPARE(fields.at(5), QString::fromLocal8Bit(nobody->pw_dir));
            QCOMPARE(fields.at(6), QStringLiteral("nobody"));
        } else {
            QCOMPARE(fields.at(4), QStringLiteral("0:0"));
            QCOMPARE(fields.at(6), QStringLiteral("root"));
        }
        QCOMPARE(fields.at(7), QStringLiteral("unset"));
        QCOMPARE(fields.at(8), QStringLiteral("/"));
    }
}

// Before anything runs as root, both scripts must be root's alone, inside the bundle, and so must
// every folder above them. Each row breaks one of these; nothing may run.
void TestUninstaller::unsafeScriptsAreRefused_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("refused");
    for (const char* fault : {"rootScriptGroupWritable", "userScriptWorldWritable", "rootScriptOwnedByUser",
                              "userScriptOwnedByUser", "resourcesWritableByOthers", "bundleOwnedByUser",
                              "fixtureFolderGroupWritable", "scriptLinksOutOfBundle", "userScriptMissing",
                              "rootScriptIsFolder", "scriptHoldsNul"})
        QTest::newRow(fault) << QString::fromLatin1(fault) << true;
    QTest::newRow("scriptLinksInsideBundle") << QStringLiteral("scriptLinksInsideBundle") << false;
}

void TestUninstaller::unsafeScriptsAreRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the checks are about root's ownership (CI runs as root)");
    QFETCH(QString, fault);
    QFETCH(bool, refused);

    makeBundle(0, 0);
    const QString rootScript = resources + QStringLiteral("/uninstall_uid_root.sh");
    const QString userScript = resources + QStringLiteral("/uninstall.sh");
    auto chmodTo = [](const QString& path, mode_t mode) { QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0); };
    auto chownToNobody = [this](const QString& path) {
        QCOMPARE(::chown(QFile::encodeName(path).constData(), nobodyUid, nobodyGid), 0);
    };
    auto moveAndLink = [this, &userScript](const QString& folder) {
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + QStringLiteral("/uninstall.sh");
        QVERIFY(QFile::rename(userScript, target));
        QVERIFY(QFile::link(target, userScript));
    };

    if (fault == QLatin1String("rootScriptGroupWritable"))
        chmodTo(rootScript, 0775);
    else if (fault == QLatin1String("userScriptWorldWritable"))
        chmodTo(userScript, 0757);
    else if (fault == QLatin1String("rootScriptOwnedByUser"))
        chownToNobody(rootScript);
    else if (fault == QLatin1String("userScriptOwnedByUser"))
        chownToNobody(userScript);
    else if (fault == QLatin1String("resourcesWritableByOthers"))
        chmodTo(resources, 0757);
    else if (fault == QLatin1String("bundleOwnedByUser"))
        chownToNobody(bundle);
    else if (fault == QLatin1String("fixtureFolderGroupWritable"))
        chmodTo(fixture->path(), 0775);
    else if (fault == QLatin1String("scriptLinksOutOfBundle"))
        moveAndLink(fixture->path() + QStringLiteral("/elsewhere"));
    else if (fault == QLatin1String("scriptLinksInsideBundle"))
        moveAndLink(bundle + QStringLiteral("/libexec"));
    else if (fault == QLatin1String("userScriptMissing"))
        QVERIFY(QFile::remove(userScript));
    else if (fault == QLatin1String("rootScriptIsFolder")) {
        QVERIFY(QFile::remove(rootScript));
        QVERIFY(QDir().mkpath(rootScript));
    } else if (fault == QLatin1String("scriptHoldsNul"))
        writeFile(rootScript, standIn(QStringLiteral("root"), log, 0) + QByteArray("\0#", 2), kExecutable);
    if (QTest::currentTestFailed())
        return;

    Uninstaller uninstaller(rootEnvironment(QByteArray::number(nobodyUid)));
    const int exitCode = uninstaller.run({QStringLiteral("uninstaller"), QStringLiteral("-quiet")});
    if (refused) {
        QCOMPARE(exitCode, 1);
        QVERIFY2(logLines().isEmpty(), qPrintable(logLines().join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(exitCode, 0);
        QCOMPARE(logLines().size(), 2);
        // $0 is the real path of what ran.
        QCOMPARE(logLines().at(1).section(QLatin1Char('|'), 1, 1), bundle + QStringLiteral("/libexec/uninstall.sh"));
    }
}

// The root script removes the whole bundle, its own file and the user's script with it, as the
// real one does: the user's script still runs, from the bytes that were checked.
void TestUninstaller::scriptsRunFromWhatWasChecked()
{
    if (::geteuid() != 0)
        QSKIP("needs root (CI runs as root)");
    makeBundle(0, 0);
    writeFile(resources + QStringLiteral("/uninstall_uid_root.sh"),
              standIn(QStringLiteral("root"), log, 0).replace("exit 0", "rm -rf -- \"$(dirname -- \"$2\")\"\nexit 0"),
              kExecutable);

    Uninstaller uninstaller(rootEnvironment(QByteArray::number(nobodyUid)));
    QCOMPARE(uninstaller.run({QStringLiteral("uninstaller"), QStringLiteral("-quiet")}), 0);
    QVERIFY(!QFileInfo::exists(bundle));
    QStringList names;
    for (const QString& run : logLines())
        names.append(run.section(QLatin1Char('|'), 0, 0));
    QCOMPARE(names, QStringList({QStringLiteral("root"), QStringLiteral("user")}));
}

// A script as large as the check allows runs: it is not passed as one argument.
void TestUninstaller::largeScriptRuns()
{
    if (::geteuid() != 0)
        QSKIP("needs root (CI runs as root)");
    makeBundle(0, 0);
    const QByteArray padding = "# " + QByteArray(1000, 'x') + '\n';
    writeFile(resources + QStringLiteral("/uninstall_uid_root.sh"),
              standIn(QStringLiteral("root"), log, 0).replace("exit 0", padding.repeated(900) + "exit 0"), kExecutable);
    QVERIFY(QFileInfo(resources + QStringLiteral("/uninstall_uid_root.sh")).size() > 512 * 1024);
    Uninstaller uninstaller(rootEnvironment(QByteArray()));
    QCOMPARE(uninstaller.run({QStringLiteral("uninstaller"), QStringLiteral("-quiet")}), 0);
    QCOMPARE(logLines().size(), 1);
}

// Files a Debian package installed are dpkg's: the uninstaller names the package and the package
// manager, and runs nothing (no pkexec, no script), as the user and as root, quiet or not.
void TestUninstaller::packagedInstallGoesToThePackageManager_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("packaged");
    QTest::newRow("user") << false << false << QByteArray("deb\tpixavon-setup") << true;
    QTest::newRow("userQuiet") << false << true << QByteArray("deb\tpixavon-setup") << true;
    QTest::newRow("root") << true << false << QByteArray("deb\tpixavon-setup") << true;
    QTest::newRow("rootQuiet") << true << true << QByteArray("deb\tpixavon-setup") << true;
    // Not a package name: the run goes on as for any record, and the root's check judges it.
    QTest::newRow("garbledPackageName") << false << false << QByteArray("deb\t; rm -rf /") << false;
    QTest::newRow("cmakeRecord") << false << false << QByteArray("cmake") << false;
}

void TestUninstaller::packagedInstallGoesToThePackageManager()
{
    QFETCH(bool, asRoot);
    QFETCH(bool, quiet);
    QFETCH(QByteArray, origin);
    QFETCH(bool, packaged);
    makeBundle(0, 0);
    writeFile(resources + QStringLiteral("/install.manifest"),
              "# record\nformat\t2\norigin\t" + origin
                  + "\nprefix\t/usr/share/applications\nfile\t/usr/share/applications/pixavon-setup.desktop\n",
              QFile::Permissions(0x6444));
    const QString elevation = fixture->path() + QStringLiteral("/pkexec");
    writeFile(elevation, standIn(QStringLiteral("pkexec"), log, 0), kExecutable);
    AlertWatcher watcher;
    QStringList arguments{QStringLiteral("uninstaller")};
    if (quiet)
        arguments.append(QStringLiteral("-quiet"));

    Uninstaller uninstaller(asRoot ? rootEnvironment(QByteArray()) : userEnvironment(elevation));
    const int status = uninstaller.run(arguments);

    if (!packaged) {
        QCOMPARE(watcher.alerts.value(0).title, kConfirmTitle);
        return;
    }
    QCOMPARE(status, 1);
    QVERIFY2(logLines().isEmpty(), qPrintable(logLines().join(QLatin1Char('\n'))));
    if (quiet) {
        QVERIFY(watcher.alerts.isEmpty());
        return;
    }
    QCOMPARE(watcher.alerts.size(), 1);
    QCOMPARE(watcher.alerts.first().title, QStringLiteral("Orvandella Pixavon was installed as a package"));
    QCOMPARE(watcher.alerts.first().message,
             QStringLiteral("Remove the package \"pixavon-setup\" with your system's package manager, for example with "
                            "\"sudo apt remove pixavon-setup\"."));
    QCOMPARE(watcher.alerts.first().buttons, QStringList{QStringLiteral("OK")});
}

QTEST_MAIN(TestUninstaller)
#include "tst_uninstaller.moc"
