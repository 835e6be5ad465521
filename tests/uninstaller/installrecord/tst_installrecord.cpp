/*
 * Checks what InstallRecord::parse() accepts and refuses, which folders SystemFolders keeps from
 * removal, and which package name InstallRecord::packageName() reads from a file. Most parse
 * checks start from one good record, kValid, and add or replace a line in it, so that a refusal
 * can be traced to that change. The two table-driven tests take their rows from the _data()
 * function of the same name, which QtTest runs first. The system-folder test builds its records on
 * a head of its own with broad prefixes.
 */
#include "installrecord.h"
#include "systemfolders.h"

#include <QtTest>

namespace {
// A record as cmake --install writes it, cut down.
const QByteArray kValid = "# comment\n"
                          "format\t2\n"
                          "origin\tcmake\n"
                          "prefix\t/opt/orvandella\n"
                          "prefix\t/usr/local\n"
                          "bundle\t/opt/orvandella/pixavon-setup\tbin/SetupUtility\n"
                          "folder\t/opt/orvandella\n"
                          "folder\t/opt/orvandella/pixavon-setup\n"
                          "folder\t/opt/orvandella/pixavon-setup/bin\n"
                          "file\t/opt/orvandella/pixavon-setup/bin/SetupUtility\n"
                          "file\t/usr/local/share/applications/pixavon-setup.desktop\n";

// The line goes at the end of a record that is good without it. A line that may stand only once,
// such as origin, therefore arrives as the second of its kind.
QByteArray with(const QByteArray& line) { return kValid + line + '\n'; }
} // namespace

class TestInstallRecord : public QObject
{
    Q_OBJECT

private slots:
    void valid();
    void refused_data();
    void refused();
    void systemFolders_data();
    void systemFolders();
    void packageOrigin();
};

void TestInstallRecord::valid()
{
    const InstallRecord record = InstallRecord::parse(kValid);
    QVERIFY2(record.isValid(), qPrintable(record.error()));
    QCOMPARE(record.origin, QStringLiteral("cmake"));
    // The lists and counts expected here are those of the lines in kValid: two prefixes, one
    // bundle, three folders and two files. A line added there changes them.
    QCOMPARE(record.prefixes, QStringList({"/opt/orvandella", "/usr/local"}));
    QCOMPARE(record.bundles.size(), 1);
    QCOMPARE(record.bundles[0].marker, QStringLiteral("bin/SetupUtility"));
    QCOMPARE(record.folders.size(), 3);
    QCOMPARE(record.files.size(), 2);
    // A bundle that is not a system folder, in a folder programs may have their own folders in.
    QVERIFY(InstallRecord::parse(with("bundle\t/usr/local/libexec/pixavon-setup\tbin/SetupUtility\n"
                                      "folder\t/usr/local/libexec/pixavon-setup"))
                .isValid());
}

// One fault per row, each refusing the whole record with its reason.
void TestInstallRecord::refused_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("reason");
    const QString control = QStringLiteral("holds a control character");
    // The length is given because a plain literal would end at the NUL and leave the good path
    // /usr/local/pass. The 22 bytes reach past the NUL, which is at offset 20.
    QTest::newRow("NUL in a path") << with(QByteArray("file\t/usr/local/pass\0wd", 22)) << control;
    // A tab separates fields, so the line has one field too many and is refused for its form, not
    // for a control character.
    QTest::newRow("tab in a path") << with("file\t/usr/local/a\tb") << "bad file line";
    QTest::newRow("carriage return") << with("file\t/usr/local/a\r") << control;
    QTest::newRow("escape") << with("file\t/usr/local/\x1b[2Ja") << control;
    QTest::newRow("delete") << with("file\t/usr/local/a\x7f") << control;
    QTest::newRow("relative") << with("file\tusr/local/a") << "bad file line";
    QTest::newRow("empty path") << with("file\t") << "bad file line";
    QTest::newRow("double slash") << with("file\t/usr/local//a") << "bad file line";
    QTest::newRow("dot") << with("file\t/usr/local/./a") << "bad file line";
    QTest::newRow("climbs out") << with("file\t/usr/local/share/../../../etc/passwd") << "bad file line";
    QTest::newRow("trailing slash") << with("folder\t/opt/orvandella/") << "bad folder line";
    // One byte over the 255 that Linux file systems commonly allow for a name.
    QTest::newRow("long name") << with("file\t/usr/local/" + QByteArray(256, 'a')) << "bad file line";
    // Each name has 200 characters, short enough by itself, so that only the whole length is at
    // fault. With PATH_MAX at 4096, as on Linux, 21 rounds of 201 characters take the path from 10
    // to 4231.
    QByteArray longPath = "/usr/local";
    while (longPath.size() < PATH_MAX)
        longPath += '/' + QByteArray(200, 'b');
    QTest::newRow("long path") << with("file\t" + longPath) << "bad file line";
    QTest::newRow("outside the prefixes") << with("file\t/etc/passwd") << "/etc/passwd lies outside the install's folders";
    QTest::newRow("prefix is a path's own folder") << with("file\t/usr/local") << "/usr/local lies outside";
    // /srv/x lies outside both prefixes too, yet the reason expected is the system folder: that
    // one has to win. The folder in the next row is no system folder and gets the other reason.
    QTest::newRow("folder outside") << with("folder\t/srv/x") << "refusing to remove /srv/x: a system folder";
    QTest::newRow("folder outside, not a system one") << with("folder\t/opt/other") << "/opt/other lies outside";
    QTest::newRow("prefix is root") << with("prefix\t/") << "bad prefix line";
    QTest::newRow("bundle marker climbs") << with("bundle\t/opt/x\t../y") << "bad bundle line";
    QTest::newRow("bundle marker absolute") << with("bundle\t/opt/x\t/bin/y") << "bad bundle line";
    QTest::newRow("bundle without marker") << with("bundle\t/opt/x") << "bad bundle line";
    QTest::newRow("file with extra field") << with("file\t/usr/local/a\tb\tc") << "bad file line";
    QTest::newRow("unknown line") << with("directory\t/opt") << "unknown line 'directory'";
    QTest::newRow("second origin") << with("origin\tcmake") << "origin twice";
    // Replacing the line keeps it the only origin; a line added at the end would be refused as a
    // second origin instead.
    QTest::newRow("other origin") << QByteArray(kValid).replace("origin\tcmake", "origin\trpm\tx")
                                  << "came from 'rpm', not from cmake --install";
    QTest::newRow("first layout") << QByteArray(kValid).replace("format\t2", "format\t1")
                                  << "(format '1'), which does not list the folders the install made: install this";
    QTest::newRow("later layout") << QByteArray(kValid).replace("format\t2", "format\t3") << "(format '3')";
    QTest::newRow("no format") << QByteArray(kValid).replace("format\t2\n", "") << "(format '')";
    QTest::newRow("no origin") << QByteArray(kValid).replace("origin\tcmake\n", "") << "does not say where";
    // The padding begins with # like a comment line, and the good record in front makes the whole
    // larger than kMaximumSize by the length of kValid.
    QTest::newRow("too large") << kValid + QByteArray(InstallRecord::kMaximumSize, '#') << "larger than";
}

void TestInstallRecord::refused()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, reason);
    const InstallRecord parsed = InstallRecord::parse(record);
    QVERIFY(!parsed.isValid());
    // Only a part of the message has to match, so a row can leave out the text around its reason.
    // Checking it shows that the record was refused for the row's own fault and not for another.
    QVERIFY2(parsed.error().contains(reason), qPrintable(parsed.error()));
}

// Every folder of the table, and folders its reach covers, refused as a folder or a bundle to
// remove, even when the record names a prefix above them; folders beside them are not.
void TestInstallRecord::systemFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("system");
    // The expected answers follow the entry's reach. For an entry /x with Itself, /x is a system
    // folder but /x/pixavon and /x/pixavon/setup are not; with Subtree all three are; with
    // Children the first two are, and no third row is made.
    for (const SystemFolders::Entry& entry : SystemFolders::table()) {
        const QString folder = QString::fromLatin1(entry.folder);
        QTest::newRow(entry.folder) << folder << true;
        // The root is itself a slash, so it is left out here: otherwise its child would be
        // //pixavon.
        const QString child = (folder == QLatin1String("/") ? QString() : folder) + QStringLiteral("/pixavon");
        QTest::newRow(qPrintable(child)) << child << (entry.reach != SystemFolders::Reach::Itself);
        if (entry.reach != SystemFolders::Reach::Children) {
            const QString grandchild = child + QStringLiteral("/setup");
            QTest::newRow(qPrintable(grandchild)) << grandchild << (entry.reach == SystemFolders::Reach::Subtree);
        }
    }
    // The loop above takes its answers from the table and cannot notice an entry that has gone;
    // these names are written out and can.
    for (const char* named : {"/etc/ssh", "/usr/share/doc", "/usr/local/libexec", "/usr/lib/udev/rules.d",
                              "/usr/share/polkit-1/actions", "/opt", "/usr/lib"})
        QTest::newRow(named) << QString::fromLatin1(named) << true;
    for (const char* own : {"/opt/orvandella", "/opt/orvandella/pixavon-setup", "/usr/lib/pixavon-setup",
                            "/usr/local/lib/pixavon-setup", "/usr/libexec/pixavon-setup/bin"})
        QTest::newRow(own) << QString::fromLatin1(own) << false;
}

void TestInstallRecord::systemFolders()
{
    QFETCH(QString, folder);
    QFETCH(bool, system);
    QCOMPARE(SystemFolders::contains(folder), system);
    // Named a prefix, everything would lie inside one: only the table can refuse it.
    const QByteArray head = "format\t2\norigin\tcmake\nprefix\t/usr\nprefix\t/etc\nprefix\t/opt\nprefix\t/var\n"
                            "prefix\t/home\nprefix\t/boot\nprefix\t/srv\nprefix\t/tmp\nprefix\t/run\nprefix\t/root\n"
                            "prefix\t/dev\nprefix\t/proc\nprefix\t/sys\nprefix\t/media\nprefix\t/mnt\nprefix\t/lost+found\n";
    for (const QByteArray& line : {"folder\t" + folder.toUtf8(), "bundle\t" + folder.toUtf8() + "\tbin/SetupUtility"}) {
        const InstallRecord record = InstallRecord::parse(head + line + '\n');
        // A path with one slash is the root or lies directly below it. One such as /pixavon may be
        // no system folder and is still refused, because it lies in none of the prefixes in head,
        // so neither the system column nor the reason is compared.
        if (folder == QLatin1String("/") || folder.count(QLatin1Char('/')) == 1) {
            QVERIFY(!record.isValid()); // top-level: a system folder, or outside every prefix
            continue;
        }
        QVERIFY2(record.isValid() != system, qPrintable(record.error()));
        // The reason tells a refusal by the table from one for some other fault in the line.
        if (system)
            QVERIFY2(record.error().contains(QStringLiteral("a system folder")), qPrintable(record.error()));
    }
}

void TestInstallRecord::packageOrigin()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("install.manifest"));
    // Each call replaces the file, and the QFile closes at the end of the lambda, so the bytes are
    // written out before packageName() opens the path.
    auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(QByteArray(kValid).replace("origin\tcmake", "origin\tdeb\tpixavon-setup"));
    QCOMPARE(InstallRecord::packageName(path), QStringLiteral("pixavon-setup"));
    // A package name with capitals and a space is not passed on: the answer is empty, as it is for
    // a record that came from cmake and for a file that does not exist.
    write(QByteArray(kValid).replace("origin\tcmake", "origin\tdeb\tPixavon Setup"));
    QCOMPARE(InstallRecord::packageName(path), QString());
    write(kValid);
    QCOMPARE(InstallRecord::packageName(path), QString());
    QCOMPARE(InstallRecord::packageName(dir.filePath(QStringLiteral("missing"))), QString());
}

QTEST_GUILESS_MAIN(TestInstallRecord)
#include "tst_installrecord.moc"
