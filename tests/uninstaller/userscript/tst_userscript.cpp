/*
 * Runs an uninstall shell script against throwaway folders and checks what it deletes, what it
 * prints and when it refuses. QtTest calls init() before each data row, so a row starts with a
 * fresh temporary folder and a script path that has been checked. The test bodies plant files
 * there, start the script through runScript() and compare the exit status, the output and the
 * files left behind. The script is located through an environment variable, which has to be set
 * before the test binary starts.
 */
#include "command.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// These three paths are relative to a home folder; the tests put the home and a slash in front.
const QString kSettingsFolder = QStringLiteral(".config/Orvandella Design");
const QString kSettings = QStringLiteral(".config/Orvandella Design/Pixavon Setup.conf");
const QString kLock = QStringLiteral(".config/Orvandella Design/Pixavon Setup.conf.lock");

// A failed check in here returns from this helper only: the row is marked as failed, but the
// calling test carries on. The file is closed when it goes out of scope, so its content is on disk
// before the script starts.
void writeFile(const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("[General]\ngeometry=@ByteArray()\n");
}
} // namespace

// uninstall.sh, the user's part of the removal, as the uninstaller runs it: /bin/sh with the
// product and the Resources folder, HOME and USER set to the user's, in a home made per case.
class TestUserScript : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // QtTest pairs a test with its rows by the _data suffix, so both names must change together.
    void removesTheSettings_data();
    void removesTheSettings();
    void refusesAHomeItCannotTrust_data();
    void refusesAHomeItCannotTrust();

private:
    Command runScript(const QString& home, const QString& product = QStringLiteral("Pixavon")) const;

    QString script;
    std::unique_ptr<QTemporaryDir> folder;
};

// Assigning the new QTemporaryDir destroys the previous one, which deletes the folder of the row
// before. If a check fails here, QtTest does not run the test body for that row.
void TestUserScript::init()
{
    script = qEnvironmentVariable("PIXAVON_UNINSTALLER_BUNDLE_DIR") + QStringLiteral("/Resources/uninstall.sh");
    QVERIFY2(QFileInfo(script).isFile(), qPrintable(script));
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

Command TestUserScript::runScript(const QString& home, const QString& product) const
{
    // Built up from empty rather than copied from the test's own environment, so the developer's
    // real HOME is not what gets handed over.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("USER"), QStringLiteral("someone"));
    // The Resources argument is derived from the script's path: for /b/Resources/uninstall.sh it
    // is /b/Resources.
    return Command::run(QStringLiteral("/bin/sh"), {script, product, QFileInfo(script).absolutePath()}, environment);
}

void TestUserScript::removesTheSettings_data()
{
    QTest::addColumn<QStringList>("present");  // under the home, before
    QTest::addColumn<QStringList>("expected"); // under the home, after
    QTest::addColumn<QStringList>("reported"); // "removed" lines, relative to the home

    // The order in the last column matters: the settings, then the lock, and the folder once it is
    // empty.
    QTest::newRow("settingsAndLock") << QStringList{kSettings, kLock} << QStringList{}
                                     << QStringList{kSettings, kLock, kSettingsFolder};
    QTest::newRow("folderKeptForOtherProducts")
        << QStringList{kSettings, QStringLiteral(".config/Orvandella Design/Other Setup.conf")}
        << QStringList{QStringLiteral(".config/Orvandella Design/Other Setup.conf")} << QStringList{kSettings};
    // Files with the same name in another folder, or directly under .config, must survive, while
    // the emptied settings folder goes.
    QTest::newRow("otherSettingsBeside")
        << QStringList{kSettings, QStringLiteral(".config/Other/Pixavon Setup.conf"), QStringLiteral(".config/Pixavon Setup.conf")}
        << QStringList{QStringLiteral(".config/Other/Pixavon Setup.conf"), QStringLiteral(".config/Pixavon Setup.conf")}
        << QStringList{kSettings, kSettingsFolder};
    // Having nothing to remove counts as success and prints nothing.
    QTest::newRow("nothingToRemove") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("unrelatedFilesOnly") << QStringList{QStringLiteral("keep")} << QStringList{QStringLiteral("keep")}
                                     << QStringList{};
}

void TestUserScript::removesTheSettings()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, reported);

    const QString home = folder->path() + QStringLiteral("/home");
    // Needed for the row without files, where no writeFile() call would create the home.
    QVERIFY(QDir().mkpath(home));
    for (const QString& path : present)
        writeFile(home + QLatin1Char('/') + path);

    const Command result = runScript(home);
    QVERIFY2(result.succeeded(), qPrintable(result.describe()));
    // Only paths listed as present are looked at, so a path in expected has an effect only if it
    // is in present too.
    for (const QString& path : present)
        QCOMPARE(QFileInfo::exists(home + QLatin1Char('/') + path), expected.contains(path));
    QStringList lines;
    for (const QString& path : reported)
        lines.append(QStringLiteral("removed ") + home + QLatin1Char('/') + path);
    // Compares the whole output, so an extra, missing or reordered line fails. Skipping empty
    // parts drops the piece after the last newline and turns empty output into an empty list.
    QCOMPARE(QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
}

// A home that is empty, "/" (however spelled) or relative is refused before anything is touched;
// a settings file that is a link goes, and what it points at stays.
void TestUserScript::refusesAHomeItCannotTrust_data()
{
    QTest::addColumn<QString>("home"); // "<fixture>" stands for the case's own folder
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("refused");

    QTest::newRow("emptyHome") << QString() << QStringLiteral("Pixavon") << true;
    QTest::newRow("rootHome") << QStringLiteral("/") << QStringLiteral("Pixavon") << true;
    QTest::newRow("rootHomeSpelledOtherwise") << QStringLiteral("//.") << QStringLiteral("Pixavon") << true;
    // Going up from the root stays at the root, so this resolves to "/" as long as the folder is
    // nested no deeper than the number of ".." parts.
    QTest::newRow("rootHomeThroughDotDot") << QStringLiteral("<fixture>/../../../../../../..") << QStringLiteral("Pixavon") << true;
    QTest::newRow("relativeHome") << QStringLiteral("home") << QStringLiteral("Pixavon") << true;
    QTest::newRow("otherProduct") << QStringLiteral("<fixture>") << QStringLiteral("Other") << true;
    // A missing home is no reason to refuse: the script must exit with 0.
    QTest::newRow("noSuchHome") << QStringLiteral("<fixture>/gone") << QStringLiteral("Pixavon") << false;
    // The test body compares this row's name to decide whether to set up the link, so renaming it
    // here alone would drop that case.
    QTest::newRow("settingsAreALink") << QStringLiteral("<fixture>") << QStringLiteral("Pixavon") << false;
}

void TestUserScript::refusesAHomeItCannotTrust()
{
    QFETCH(QString, home);
    QFETCH(QString, product);
    QFETCH(bool, refused);

    home.replace(QStringLiteral("<fixture>"), folder->path());
    // Settings in the case's folder, and a file that a link in the home points at.
    writeFile(folder->path() + QLatin1Char('/') + kSettings);
    // Written for every row, because the check after the run expects it every time.
    writeFile(folder->path() + QStringLiteral("/elsewhere/target.conf"));
    const bool link = QByteArray(QTest::currentDataTag()) == "settingsAreALink";
    if (link) {
        // QFile::link() does not replace an existing file, so the plain one goes first. Writing it
        // has already created the parent folder that the link needs.
        QVERIFY(QFile::remove(folder->path() + QLatin1Char('/') + kSettings));
        QVERIFY(QFile::link(folder->path() + QStringLiteral("/elsewhere/target.conf"), folder->path() + QLatin1Char('/') + kSettings));
    }

    const Command result = runScript(home, product);
    // Asks for finished, not succeeded(), since the refusing rows are meant to exit with a
    // non-zero code.
    QVERIFY2(result.finished, qPrintable(result.describe()));
    QCOMPARE(result.exitCode != 0, refused);
    QVERIFY(QFileInfo::exists(folder->path() + QStringLiteral("/elsewhere/target.conf")));
    if (refused) {
        QVERIFY2(result.err.startsWith("uninstall.sh: "), qPrintable(result.describe()));
        QVERIFY(QFileInfo::exists(folder->path() + QLatin1Char('/') + kSettings));
    } else if (link) {
        // Both checks are needed: exists() follows links and would miss a dangling one, while
        // isSymLink() would miss a plain file left in its place.
        QVERIFY(!QFileInfo(folder->path() + QLatin1Char('/') + kSettings).isSymLink());
        QVERIFY(!QFileInfo::exists(folder->path() + QLatin1Char('/') + kSettings));
    }
}

// The guiless main needs no display. The moc include below it is required because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestUserScript)
#include "tst_userscript.moc"
