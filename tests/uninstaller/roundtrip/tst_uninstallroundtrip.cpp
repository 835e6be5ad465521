#include "command.h"
#include "installation.h"
#include "privatemounts.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtTest>

#include "systemfolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray kFailureLine = "Unable to uninstall Orvandella Pixavon: An error has prevented uninstallation.";

bool present(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

void writeFile(const QString& path, const QByteArray& content = "keep\n")
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rewrites a root-owned file in place, so its owner and mode stay.
void replaceIn(const QString& path, const QByteArray& before, const QByteArray& after)
{
    QByteArray content = readFile(path);
    QVERIFY2(content.contains(before), before.constData());
    content.replace(before, after);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}
} // namespace

// cmake --install of the build, then the installed uninstaller run as root, in a mount namespace
// of the test's own: /opt, /usr and the build folder are overlays whose changes vanish with the
// test (and /etc, for decoys), /run is a fresh tmpfs, and "/" itself is read-only, so a removal that strays fails
// instead of harming the machine.
class TestUninstallRoundTrip : public QObject
{
    Q_OBJECT

public:
    explicit TestUninstallRoundTrip(QString namespaceProblem) : namespaceProblem(std::move(namespaceProblem)) {}

private slots:
    void init();
    void cleanup();
    void removesWhatWasInstalled_data();
    void removesWhatWasInstalled();
    void recordLeavesDestdirOut();
    void refusesAnUnsoundInstall_data();
    void refusesAnUnsoundInstall();
    void refusesEverySystemFolder();
    void keepsWhatTheInstallDidNotWrite();
    void linksAreNotFollowed();
    void refusesAMountInsideABundle_data();
    void refusesAMountInsideABundle();

private:
    QStringList install(const QStringList& arguments, const QString& destdir = QString());
    Command uninstall(const QString& program = Installation::uninstallerProgram()) const;
    void verifyAllPresent(const QStringList& paths);

    QString namespaceProblem;
    PrivateMounts mounts;
};

void TestUninstallRoundTrip::init()
{
    if (!namespaceProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mount namespace: ") + namespaceProblem));
    for (const QString& root : {Installation::setupBundle(), Installation::uninstallerBundle()}) {
        if (!root.startsWith(QLatin1String("/opt/")) && !root.startsWith(QLatin1String("/usr/")))
            QSKIP(qPrintable(QStringLiteral("the build installs to %1, outside /opt and /usr").arg(root)));
    }
    QString why;
    const bool ready = mounts.start(&why) && mounts.overlay(QStringLiteral("/opt"), &why)
        && mounts.overlay(QStringLiteral("/usr"), &why) && mounts.overlay(QStringLiteral("/etc"), &why) && mounts.tmpfs(QStringLiteral("/run"), &why)
        && mounts.overlay(qEnvironmentVariable("PIXAVON_BUILD_DIR"), &why) && mounts.readOnlyRoot(&why);
    if (!ready)
        QSKIP(qPrintable(QStringLiteral("cannot set up the throw-away system folders: ") + why));
}

void TestUninstallRoundTrip::cleanup() { mounts.unmountAll(); }

QStringList TestUninstallRoundTrip::install(const QStringList& arguments, const QString& destdir)
{
    QString why;
    const QStringList written = Installation::install(arguments, destdir, &why);
    if (written.isEmpty())
        qWarning("%s", qPrintable(why));
    for (const QString& path : written) {
        const bool inside = path.startsWith(QLatin1String("/opt/")) || path.startsWith(QLatin1String("/usr/"));
        if (!inside)
            qWarning("installed outside the overlays: %s", qPrintable(path));
    }
    return written;
}

Command TestUninstallRoundTrip::uninstall(const QString& program) const
{
    return Command::run(program, {QStringLiteral("-quiet")});
}

void TestUninstallRoundTrip::verifyAllPresent(const QStringList& paths)
{
    for (const QString& path : paths)
        QVERIFY2(present(path), qPrintable(path + QStringLiteral(" was removed")));
}

// Everything the install wrote goes; files beside it (another product's in the maker's folder,
// another package's udev rule and menu entry, a folder in /opt) stay; a second run, from a copy
// of the uninstaller kept elsewhere, succeeds and removes nothing more.
void TestUninstallRoundTrip::removesWhatWasInstalled_data()
{
    QTest::addColumn<QStringList>("firstInstall");
    QTest::addColumn<QStringList>("secondInstall"); // empty: installed once
    QTest::addColumn<bool>("sharedMakerFolder");
    QTest::addColumn<bool>("firstLayout"); // the first install's record in the first layout

    const QStringList once;
    const QStringList usr{QStringLiteral("--prefix"), QStringLiteral("/usr")};
    QTest::newRow("defaultPrefix") << QStringList() << once << false << false;
    QTest::newRow("otherPrefix") << QStringList{QStringLiteral("--prefix"), QStringLiteral("/opt/elsewhere")} << once
                                 << false << false;
    QTest::newRow("reinstalledWithOtherPrefix") << QStringList() << usr << false << false;
    QTest::newRow("reinstalledOverAFirstLayoutRecord") << QStringList() << usr << false << true;
    QTest::newRow("makerFolderShared") << QStringList() << once << true << false;
}

void TestUninstallRoundTrip::removesWhatWasInstalled()
{
    QFETCH(QStringList, firstInstall);
    QFETCH(QStringList, secondInstall);
    QFETCH(bool, sharedMakerFolder);
    QFETCH(bool, firstLayout);

    QStringList installed = install(firstInstall);
    QVERIFY(!installed.isEmpty());
    if (firstLayout) {
        // As an install before the record named its prefixes and folders wrote it.
        QByteArray old;
        for (const QByteArray& line : readFile(Installation::record()).split('\n')) {
            if (!line.startsWith("prefix\t") && !line.startsWith("folder\t") && !line.endsWith("install.manifest"))
                old += (line == "format\t2" ? QByteArray("format\t1") : line) + '\n';
        }
        replaceIn(Installation::record(), readFile(Installation::record()), old);
        const Command refused = uninstall();
        QVERIFY2(refused.exitCode == 1 && refused.err.contains("install this version over it"), qPrintable(refused.describe()));
    }
    if (!secondInstall.isEmpty()) {
        const QStringList again = install(secondInstall);
        QVERIFY(!again.isEmpty());
        installed += again;
    }
    installed.removeDuplicates();
    for (const QString& expected :
         {Installation::uninstallerProgram(), Installation::setupBundle() + QStringLiteral("/bin/SetupUtility"),
          QStringLiteral("/usr/lib/udev/rules.d/70-pixavon.rules"),
          QStringLiteral("/usr/share/polkit-1/actions/com.orvandella.pixavon.uninstall.policy")})
        QVERIFY2(installed.contains(expected), qPrintable(expected));

    QStringList decoys{QStringLiteral("/opt/decoy/file"), QStringLiteral("/usr/lib/udev/rules.d/70-other.rules"),
                       QStringLiteral("/usr/local/share/applications/other.desktop")};
    if (sharedMakerFolder)
        decoys.append(QStringLiteral("/opt/orvandella/other-product/file"));
    for (const QString& decoy : decoys)
        writeFile(decoy);
    const QString copy = QStringLiteral("/opt/second-uninstaller");
    QVERIFY(Command::run(QStringLiteral("cp"), {QStringLiteral("-a"), Installation::uninstallerBundle(), copy}).succeeded());

    const Command first = uninstall();
    QVERIFY2(first.succeeded(), qPrintable(first.describe()));
    for (const QString& path : installed)
        QVERIFY2(!present(path), qPrintable(path + QStringLiteral(" is still there")));
    QVERIFY(!present(Installation::setupBundle()));
    QVERIFY(!present(Installation::uninstallerBundle()));
    QCOMPARE(present(QStringLiteral("/opt/orvandella")), sharedMakerFolder);
    for (const QString& decoy : decoys)
        QCOMPARE(readFile(decoy), QByteArray("keep\n"));
    for (const QString& path : installed) {
        if (!path.startsWith(Installation::setupBundle() + QLatin1Char('/'))
            && !path.startsWith(Installation::uninstallerBundle() + QLatin1Char('/')))
            QVERIFY2(first.out.contains("removed " + path.toUtf8() + '\n'), qPrintable(first.describe()));
    }

    const Command second = uninstall(copy + QStringLiteral("/bin/uninstaller"));
    QVERIFY2(second.succeeded(), qPrintable(second.describe()));
    QVERIFY2(!second.out.contains("removed "), qPrintable(second.describe()));
    QVERIFY2(second.out.contains("is already gone"), qPrintable(second.describe()));
    for (const QString& decoy : decoys)
        QCOMPARE(readFile(decoy), QByteArray("keep\n"));
    QVERIFY(present(copy + QStringLiteral("/bin/uninstaller")));
}

// Staged with DESTDIR (as a package build does), the record names the installed paths.
void TestUninstallRoundTrip::recordLeavesDestdirOut()
{
    const QString stage = QStringLiteral("/opt/stage");
    const QStringList written = install({}, stage);
    QVERIFY(!written.isEmpty());
    const QString record = stage + Installation::record();
    QVERIFY2(written.contains(record), qPrintable(written.join(QLatin1Char('\n'))));

    // Every file written, the record itself included.
    QSet<QString> expectedFiles;
    for (const QString& path : written) {
        QVERIFY2(path.startsWith(stage + QLatin1Char('/')), qPrintable(path));
        expectedFiles.insert(path.mid(stage.size()));
    }
    QSet<QString> files;
    QSet<QString> folders;
    QStringList bundles;
    const QStringList lines = QString::fromUtf8(readFile(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.contains(QStringLiteral("format\t2")));
    QVERIFY(lines.contains(QStringLiteral("origin\tcmake")));
    for (const QString& line : lines) {
        QVERIFY2(!line.contains(stage), qPrintable(line));
        if (line.startsWith(QLatin1String("file\t")))
            files.insert(line.mid(5));
        else if (line.startsWith(QLatin1String("bundle\t")))
            bundles.append(line.mid(7));
        else if (line.startsWith(QLatin1String("folder\t")))
            folders.insert(line.mid(7));
    }
    // Every folder of a bundle that holds a file, up to the bundle, and the maker's folder.
    for (const QString& file : files) {
        for (const QString& bundle : {Installation::setupBundle(), Installation::uninstallerBundle()}) {
            for (QString folder = QFileInfo(file).path(); file.startsWith(bundle + QLatin1Char('/')) && folder.startsWith(bundle);
                 folder = QFileInfo(folder).path())
                QVERIFY2(folders.contains(folder), qPrintable(folder));
        }
    }
    QVERIFY(folders.contains(QFileInfo(Installation::setupBundle()).path()));
    QCOMPARE(files, expectedFiles);
    QCOMPARE(bundles, QStringList({Installation::setupBundle() + QStringLiteral("\tbin/SetupUtility"),
                                   Installation::uninstallerBundle() + QStringLiteral("\tbin/uninstaller")}));
    QCOMPARE(QFileInfo(record).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
}

// Anything that looks wrong stops the removal before a single file goes: exit 1, the reason on
// standard error, the failure in words, every installed file still there.
void TestUninstallRoundTrip::refusesAnUnsoundInstall_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");

    QTest::newRow("bundleIsRoot") << "bundleIsRoot" << "refusing to remove /: a system folder";
    QTest::newRow("bundleIsOpt") << "bundleIsOpt" << "refusing to remove /opt: a system folder";
    QTest::newRow("bundleIsUsrLocal") << "bundleIsUsrLocal" << "refusing to remove /usr/local: a system folder";
    QTest::newRow("bundleIsTopLevel") << "bundleIsTopLevel" << "refusing to remove /pixavon-setup: a system folder";
    QTest::newRow("emptyBundlePath") << "emptyBundlePath" << "bad bundle line";
    QTest::newRow("pathClimbsOut") << "pathClimbsOut" << "bad file line";
    QTest::newRow("nul") << "nul" << "holds a control character";
    QTest::newRow("tab") << "tab" << "bad file line";
    QTest::newRow("longPath") << "longPath" << "bad file line";
    QTest::newRow("outsideThePrefixes") << "outsideThePrefixes" << "/etc/hostname lies outside the install's folders";
    QTest::newRow("bundleNotRoots") << "bundleNotRoots" << "is not owned by root";
    QTest::newRow("bundleIsALink") << "bundleIsALink" << "is not a real folder at its own path";
    QTest::newRow("fileFolderWritableByOthers") << "fileFolderWritableByOthers"
                                                << "a folder above /usr/local/share/applications/pixavon-setup.desktop";
    QTest::newRow("fileIsAFolder") << "fileIsAFolder" << "pixavon-setup.desktop is a folder, not a file";
    QTest::newRow("recordWritableByOthers") << "recordWritableByOthers" << "install.manifest is not owned and writable by root alone";
    QTest::newRow("recordMissing") << "recordMissing" << "no install record at";
    QTest::newRow("otherOrigin") << "otherOrigin" << "came from 'rpm', not from cmake --install";
    QTest::newRow("otherFormat") << "otherFormat" << "(format '3')";
    QTest::newRow("unknownLine") << "unknownLine" << "unknown line 'directory'";
    QTest::newRow("makerFolderWritable") << "makerFolderWritable" << "refusing to run the removal scripts: /opt/orvandella is not owned";
}

void TestUninstallRoundTrip::refusesAnUnsoundInstall()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);

    QStringList installed = install({});
    QVERIFY(!installed.isEmpty());
    const QString record = Installation::record();
    const QByteArray setupLine = "bundle\t" + Installation::setupBundle().toUtf8() + '\t';
    const QString desktop = QStringLiteral("/usr/local/share/applications/pixavon-setup.desktop");
    auto path = [](const QString& p) { return QFile::encodeName(p); };
    const struct passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);

    if (fault == QLatin1String("bundleIsRoot")) {
        replaceIn(record, setupLine, "bundle\t/\t");
    } else if (fault == QLatin1String("bundleIsOpt")) {
        replaceIn(record, setupLine, "bundle\t/opt\t");
    } else if (fault == QLatin1String("bundleIsUsrLocal")) {
        replaceIn(record, setupLine, "bundle\t/usr/local\t");
    } else if (fault == QLatin1String("bundleIsTopLevel")) {
        replaceIn(record, setupLine, "bundle\t/pixavon-setup\t");
    } else if (fault == QLatin1String("emptyBundlePath")) {
        replaceIn(record, setupLine, "bundle\t\t");
    } else if (fault == QLatin1String("pathClimbsOut")) {
        replaceIn(record, "origin\tcmake\n", "origin\tcmake\nfile\t/usr/local/share/applications/../../../../etc/hostname\n");
    } else if (fault == QLatin1String("nul")) {
        // dash would drop the NUL and remove /etc/hostname.
        replaceIn(record, "origin\tcmake\n", QByteArray("origin\tcmake\nfile\t/etc/host") + '\0' + "name\n");
    } else if (fault == QLatin1String("tab")) {
        // Cut at the tab, the name would be the installed desktop file's folder.
        replaceIn(record, "origin\tcmake\n", "origin\tcmake\nfile\t/usr/local/share/applications\tx\n");
    } else if (fault == QLatin1String("longPath")) {
        QByteArray path = "/usr/local/share";
        while (path.size() < 5000)
            path += "/" + QByteArray(250, 'n');
        replaceIn(record, "origin\tcmake\n", "origin\tcmake\nfile\t" + path + "\n");
    } else if (fault == QLatin1String("outsideThePrefixes")) {
        replaceIn(record, "origin\tcmake\n", "origin\tcmake\nfile\t/etc/hostname\n");
    } else if (fault == QLatin1String("bundleNotRoots")) {
        QCOMPARE(::chown(path(Installation::setupBundle()).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    } else if (fault == QLatin1String("bundleIsALink")) {
        const QString moved = QStringLiteral("/opt/moved-setup");
        QVERIFY(QDir().rename(Installation::setupBundle(), moved));
        QVERIFY(QFile::link(moved, Installation::setupBundle()));
    } else if (fault == QLatin1String("fileFolderWritableByOthers")) {
        QCOMPARE(::chmod(path(QFileInfo(desktop).absolutePath()).constData(), 0777), 0);
    } else if (fault == QLatin1String("fileIsAFolder")) {
        QVERIFY(QFile::remove(desktop));
        QVERIFY(QDir().mkpath(desktop));
    } else if (fault == QLatin1String("recordWritableByOthers")) {
        QCOMPARE(::chmod(path(record).constData(), 0666), 0);
    } else if (fault == QLatin1String("recordMissing")) {
        QVERIFY(QFile::remove(record));
        installed.removeAll(record);
    } else if (fault == QLatin1String("otherOrigin")) {
        replaceIn(record, "origin\tcmake\n", "origin\trpm\tpixavon-setup\n");
    } else if (fault == QLatin1String("otherFormat")) {
        replaceIn(record, "format\t2\n", "format\t3\n");
    } else if (fault == QLatin1String("unknownLine")) {
        replaceIn(record, "origin\tcmake\n", "origin\tcmake\ndirectory\t/opt\n");
    } else if (fault == QLatin1String("makerFolderWritable")) {
        QCOMPARE(::chmod("/opt/orvandella", 0777), 0);
    }
    if (QTest::currentTestFailed())
        return;

    const Command result = uninstall();
    QVERIFY2(result.finished && result.exitCode == 1, qPrintable(result.describe()));
    QVERIFY2(result.err.contains(reason.toUtf8()), qPrintable(result.describe()));
    QVERIFY2(result.err.contains(kFailureLine), qPrintable(result.describe()));
    QVERIFY2(!result.out.contains("removed "), qPrintable(result.describe()));
    verifyAllPresent(installed);
}

// Links added inside a bundle are not the install's: they stay, and so does what they point at;
// an installed file replaced by a link is removed as a link.
void TestUninstallRoundTrip::linksAreNotFollowed()
{
    QVERIFY(!install({}).isEmpty());
    const QStringList decoys{QStringLiteral("/opt/decoy/file"), QStringLiteral("/opt/decoy/folder/inner"),
                             QStringLiteral("/opt/decoy/desktop")};
    for (const QString& decoy : decoys)
        writeFile(decoy);
    const QString resources = Installation::setupBundle() + QStringLiteral("/Resources");
    QVERIFY(QFile::link(QStringLiteral("/opt/decoy/file"), resources + QStringLiteral("/link-to-file")));
    QVERIFY(QFile::link(QStringLiteral("/opt/decoy/folder"), resources + QStringLiteral("/link-to-folder")));
    QVERIFY(QFile::link(QStringLiteral("/opt/decoy"), Installation::uninstallerBundle() + QStringLiteral("/link-to-decoy")));
    const QString desktop = QStringLiteral("/usr/local/share/applications/pixavon-setup.desktop");
    QVERIFY(QFile::remove(desktop));
    QVERIFY(QFile::link(QStringLiteral("/opt/decoy/desktop"), desktop));

    const Command result = uninstall();
    QVERIFY2(result.succeeded(), qPrintable(result.describe()));
    for (const QString& decoy : decoys)
        QCOMPARE(readFile(decoy), QByteArray("keep\n"));
    QVERIFY(!present(desktop));
    QVERIFY(QFileInfo(resources + QStringLiteral("/link-to-folder")).isSymLink());
    QVERIFY(!present(Installation::setupBundle() + QStringLiteral("/bin/SetupUtility")));
}

// A system folder named as a folder to remove refuses the record, whatever prefix it names:
// every folder of the table, each added to a real install's record in turn.
void TestUninstallRoundTrip::refusesEverySystemFolder()
{
    const QStringList installed = install({});
    QVERIFY(!installed.isEmpty());
    writeFile(QStringLiteral("/etc/ssh/pixavon-decoy"));
    const QString record = Installation::record();
    const QByteArray original = readFile(record);
    for (const SystemFolders::Entry& entry : SystemFolders::table()) {
        const QByteArray folder(entry.folder);
        replaceIn(record, "origin\tcmake\n", "origin\tcmake\nprefix\t/usr\nfolder\t" + folder + "\n");
        if (QTest::currentTestFailed())
            return;
        const Command result = uninstall();
        QVERIFY2(result.finished && result.exitCode == 1, qPrintable(folder + ": " + result.describe()));
        QVERIFY2(result.err.contains("refusing to remove " + folder + ": a system folder"), qPrintable(result.describe()));
        QVERIFY2(!result.out.contains("removed "), qPrintable(result.describe()));
        replaceIn(record, "prefix\t/usr\nfolder\t" + folder + "\n", "");
        QCOMPARE(readFile(record), original);
    }
    verifyAllPresent(installed);
    QCOMPARE(readFile(QStringLiteral("/etc/ssh/pixavon-decoy")), QByteArray("keep\n"));
}

// A file the user added to the bundle stays, and so do the folders that hold it; everything the
// install wrote goes.
void TestUninstallRoundTrip::keepsWhatTheInstallDidNotWrite()
{
    const QStringList installed = install({});
    QVERIFY(!installed.isEmpty());
    const QString added = Installation::setupBundle() + QStringLiteral("/Resources/added-later.bin");
    writeFile(added);
    const Command result = uninstall();
    QVERIFY2(result.succeeded(), qPrintable(result.describe()));
    for (const QString& path : installed)
        QVERIFY2(!present(path), qPrintable(path + QStringLiteral(" is still there")));
    QCOMPARE(readFile(added), QByteArray("keep\n"));
    QVERIFY2(result.out.contains("kept " + QFile::encodeName(Installation::setupBundle()) + "/Resources: it holds other files"),
             qPrintable(result.describe()));
    QVERIFY(!present(Installation::setupBundle() + QStringLiteral("/bin")));
    QVERIFY(!present(Installation::uninstallerBundle()));
}

// A file system mounted inside a bundle, a bind mount of the same file system included (same
// device number, so only the mount table tells): a record that lists a file there is refused and
// the mounted files stay.
void TestUninstallRoundTrip::refusesAMountInsideABundle_data()
{
    QTest::addColumn<bool>("bind");
    QTest::newRow("tmpfs") << false;
    QTest::newRow("bindMountOfTheSameFileSystem") << true;
}

void TestUninstallRoundTrip::refusesAMountInsideABundle()
{
    QFETCH(bool, bind);
    const QStringList installed = install({});
    QVERIFY(!installed.isEmpty());
    const QString mountPoint = Installation::setupBundle() + QStringLiteral("/Resources/mounted");
    QVERIFY(QDir().mkpath(mountPoint));
    QString why;
    if (bind) {
        writeFile(QStringLiteral("/opt/decoy/inner"));
        QVERIFY2(mounts.bindMount(QStringLiteral("/opt/decoy"), mountPoint, &why), qPrintable(why));
    } else {
        QVERIFY2(mounts.tmpfs(mountPoint, &why), qPrintable(why));
        writeFile(mountPoint + QStringLiteral("/inner"));
    }
    replaceIn(Installation::record(), "origin\tcmake\n",
              "origin\tcmake\nfile\t" + QFile::encodeName(mountPoint) + "/inner\n");

    const Command result = uninstall();
    QVERIFY2(result.finished && result.exitCode == 1, qPrintable(result.describe()));
    QVERIFY2(result.err.contains("/inner lies on another mount (" + QFile::encodeName(mountPoint) + ")"),
             qPrintable(result.describe()));
    QVERIFY2(result.err.contains(kFailureLine), qPrintable(result.describe()));
    QCOMPARE(readFile(mountPoint + QStringLiteral("/inner")), QByteArray("keep\n"));
    verifyAllPresent(installed);
}

int main(int argc, char** argv)
{
    // Before anything else, while the process has a single thread.
    const QString problem = PrivateMounts::enterNamespace();
    QCoreApplication application(argc, argv);
    TestUninstallRoundTrip test(problem);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uninstallroundtrip.moc"
