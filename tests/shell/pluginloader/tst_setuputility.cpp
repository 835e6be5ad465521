// The real SetupUtility in a bundle of its own: it must load the plug-in from its bundle's
// plug-in folder (and not the library lying in the root), hand it the settings it read, start
// the family once the window is shown, and show the devices the family announces in the
// window's own faces. A plug-in beside it that fails is named on standard error; one that hangs,
// while its library loads or while it initialises, is named while it hangs; one that crashes
// crashes the program as a crash, not as an exit.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

class TestSetupUtility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadsBundlePluginAndShowsItsDevice();
    void failingPluginIsNamed_data();
    void failingPluginIsNamed();
    void hangingPluginIsNamed_data();
    void hangingPluginIsNamed();
    void hangingLibraryLeavesTheWindowToTheOthers();
    void crashingPluginCrashes_data();
    void crashingPluginCrashes();

private:
    // Lays out a bundle with the one-family fixture (which quits once it has reported) and,
    // in the folder "Broken" that loads first, `broken` (a fixture library's path, or text).
    // The broken library goes into a folder of its own: "Broken" loads before the good plug-in's
    // "Fixture", "Zlast" after it.
    bool makeBundle(QTemporaryDir& bundle, const QString& broken = QString(), const QByteArray& text = QByteArray(),
                    const QString& brokenFolder = QStringLiteral("Broken"));
    void prepare(QProcess& process, const QTemporaryDir& bundle, const QByteArray& misbehave = QByteArray());
};

void TestSetupUtility::initTestCase()
{
    // One case crashes on purpose: no core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

bool TestSetupUtility::makeBundle(QTemporaryDir& bundle, const QString& broken, const QByteArray& text,
                                  const QString& brokenFolder)
{
    if (!bundle.isValid())
        return false;
    const QDir dir(bundle.path());
    const QString roots = qEnvironmentVariable("FIXTURE_ROOTS");
    if (!(dir.mkpath("bin") && dir.mkpath("Resources") && dir.mkpath("PlugIns/VidadUredozo/Fixture") && dir.mkpath("home")
          && dir.mkpath("run")))
        return false;
    QFile::setPermissions(dir.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!QFile::copy(qEnvironmentVariable("SETUP_UTILITY"), dir.filePath("bin/SetupUtility")))
        return false;
    const QString library = roots + "/one/Fixture/libfixture_onefamily.so";
    if (!QFile::copy(library, dir.filePath("PlugIns/VidadUredozo/Fixture/libfixture_onefamily.so")))
        return false;
    // A library lying in the root: a second family would appear if it were loaded.
    if (!QFile::copy(library, dir.filePath("PlugIns/VidadUredozo/libfixture_onefamily.so")))
        return false;
    if (!broken.isEmpty()) {
        dir.mkpath("PlugIns/VidadUredozo/" + brokenFolder);
        const QString target = dir.filePath("PlugIns/VidadUredozo/" + brokenFolder + "/" + QFileInfo(broken).fileName());
        if (text.isEmpty()) {
            if (!QFile::copy(broken, target))
                return false;
        } else {
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
                return false;
        }
    }
    QFile settings(dir.filePath("Resources/settings.ini"));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write("[orvandelladesign.devicesetup]\nproduct=FixtureCheck\nplugin_inside_bundle=1\nverify_after_write=0\n");
    return true;
}

void TestSetupUtility::prepare(QProcess& process, const QTemporaryDir& bundle, const QByteArray& misbehave)
{
    const QDir dir(bundle.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("home"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("PIXAVON_FIXTURE_DEVICES", "Kitchen|Model K|u");
    env.insert("PIXAVON_FIXTURE_REPORT", dir.filePath("report.txt"));
    env.insert("PIXAVON_FIXTURE_QUIT", "1");
    if (!misbehave.isEmpty())
        env.insert("PIXAVON_FIXTURE_MISBEHAVE", QString::fromLatin1(misbehave));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setProgram(dir.filePath("bin/SetupUtility"));
}

void TestSetupUtility::loadsBundlePluginAndShowsItsDevice()
{
    QTemporaryDir bundle;
    QVERIFY(makeBundle(bundle));
    QProcess process;
    prepare(process, bundle);
    process.start();
    QVERIFY2(process.waitForFinished(60000), "SetupUtility did not end");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(!process.readAllStandardError().contains("Plug-in "), "a plug-in that loaded was named");

    QFile result(QDir(bundle.path()).filePath("report.txt"));
    QVERIFY2(result.open(QIODevice::ReadOnly | QIODevice::Text), "the plug-in wrote no report");
    const QStringList lines = QString::fromUtf8(result.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.count("init window"), 1);
    // The plug-in's own copy of the contract finds the section the program read, keys the
    // program does not use included, already there when its family is made.
    QVERIFY2(lines.contains("settings FixtureCheck 0"), qPrintable(lines.join(" / ")));
    QVERIFY2(lines.contains("title Orvandella FixtureCheck Setup"), qPrintable(lines.join(" / ")));
    QVERIFY2(lines.contains("label Kitchen"), qPrintable(lines.join(" / ")));
    QVERIFY2(lines.contains("label Model K"), qPrintable(lines.join(" / ")));
    QCOMPARE(lines.last(), QStringLiteral("destroy"));

    // The faces are added on a thread of their own while the window is built: every widget that
    // asks for one of them gets it, not a stand-in.
    int ownFaces = 0;
    for (const QString& line : lines) {
        const QStringList faces = line.startsWith("face ") ? line.mid(5).split('|') : QStringList();
        if (!faces.value(0).startsWith("OVD Open Sans"))
            continue;
        ++ownFaces;
        QVERIFY2(faces.value(1) == faces.value(0), qPrintable(line));
    }
    QVERIFY2(ownFaces > 0, qPrintable(lines.join(" / ")));
}

void TestSetupUtility::failingPluginIsNamed_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    const QString roots = qEnvironmentVariable("FIXTURE_ROOTS");
    QTest::newRow("refuses-to-initialise")
        << roots + "/initfails/Fixture/libfixture_initfails.so" << QByteArray() << "it refused to initialise";
    QTest::newRow("not-a-plugin") << roots + "/notplugin/Fixture/libfixture_notaplugin.so" << QByteArray()
                                  << "Failed to extract plugin meta data";
    QTest::newRow("cannot-be-loaded") << "libgarbage.so" << QByteArray("not a library\n") << "libgarbage.so";
}

void TestSetupUtility::failingPluginIsNamed()
{
    QFETCH(QString, library);
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QTemporaryDir bundle;
    QVERIFY(makeBundle(bundle, library, text));
    QProcess process;
    prepare(process, bundle);
    process.start();
    QVERIFY2(process.waitForFinished(60000), "SetupUtility did not end");
    QCOMPARE(process.exitCode(), 0); // the good plug-in still ran and quit
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    const QString name = QDir(bundle.path()).filePath("bin/../PlugIns/VidadUredozo/Broken/" + QFileInfo(library).fileName());
    QVERIFY2(errors.contains("Plug-in " + QDir::cleanPath(name) + " was not loaded: ") ||
                 errors.contains("Plug-in " + name + " was not loaded: "),
             qPrintable(errors));
    QVERIFY2(errors.contains(reason), qPrintable(errors));
}

// The library is loaded off the GUI thread while the window is built, and initialised on it.
void TestSetupUtility::hangingPluginIsNamed_data()
{
    QTest::addColumn<QByteArray>("misbehave");
    QTest::newRow("while-loading") << QByteArray("hang-on-load");
    QTest::newRow("while-initialising") << QByteArray("hang");
}

void TestSetupUtility::hangingPluginIsNamed()
{
    QFETCH(QByteArray, misbehave);
    QTemporaryDir bundle;
    QVERIFY(makeBundle(bundle, qEnvironmentVariable("FIXTURE_LIB") + "/libfixture_misbehaves.so"));
    QProcess process;
    prepare(process, bundle, misbehave);
    process.start();
    QByteArray errors;
    QElapsedTimer timer;
    timer.start();
    while (!errors.contains("is still loading") && timer.elapsed() < 30000) {
        process.waitForReadyRead(1000);
        errors += process.readAllStandardError();
    }
    QVERIFY2(errors.contains("Broken/libfixture_misbehaves.so is still loading"), errors.constData());
    if (misbehave == "hang-on-load") {
        // The window goes on without it: the plug-in after it cannot load, and says why.
        while (!errors.contains("libfixture_onefamily.so was not loaded") && timer.elapsed() < 30000) {
            process.waitForReadyRead(1000);
            errors += process.readAllStandardError();
        }
        QVERIFY2(errors.contains("Broken/libfixture_misbehaves.so was not loaded: it never finished loading"),
                 errors.constData());
        QVERIFY2(errors.contains("Fixture/libfixture_onefamily.so was not loaded: ") &&
                     errors.contains("Broken/libfixture_misbehaves.so never finished loading"),
                 errors.constData());
    }
    process.kill();
    process.waitForFinished();
}

// A library that never finishes loading holds the system's dynamic loader, so nothing after it can
// load; the window still comes up, with the plug-ins loaded before it, names it, and the program
// ends when asked (here the good plug-in's family quits once it has run).
void TestSetupUtility::hangingLibraryLeavesTheWindowToTheOthers()
{
    QTemporaryDir bundle;
    QVERIFY(makeBundle(bundle, qEnvironmentVariable("FIXTURE_LIB") + "/libfixture_misbehaves.so", QByteArray(),
                       QStringLiteral("Zlast")));
    QProcess process;
    prepare(process, bundle, "hang-on-load");
    process.start();
    const bool ended = process.waitForFinished(60000);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (!ended)
        process.kill();
    QVERIFY2(ended, qPrintable("SetupUtility did not end; it said: " + errors));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(errors.contains("Zlast/libfixture_misbehaves.so was not loaded: it never finished loading"),
             qPrintable(errors));
    QFile result(QDir(bundle.path()).filePath("report.txt"));
    QVERIFY2(result.open(QIODevice::ReadOnly | QIODevice::Text), "the good plug-in never ran");
    QVERIFY(QString::fromUtf8(result.readAll()).split('\n').contains("init window"));
}

void TestSetupUtility::crashingPluginCrashes_data()
{
    QTest::addColumn<QByteArray>("misbehave");
    QTest::newRow("while-loading") << QByteArray("crash-on-load");
    QTest::newRow("while-initialising") << QByteArray("crash");
}

void TestSetupUtility::crashingPluginCrashes()
{
    QFETCH(QByteArray, misbehave);
    QTemporaryDir bundle;
    QVERIFY(makeBundle(bundle, qEnvironmentVariable("FIXTURE_LIB") + "/libfixture_misbehaves.so"));
    QProcess process;
    prepare(process, bundle, misbehave);
    process.start();
    QVERIFY2(process.waitForFinished(60000), "SetupUtility did not end");
    const QByteArray errors = process.readAllStandardError();
    // Named before the crash goes on to the handler that was there before.
    QVERIFY2(errors.contains("Broken/libfixture_misbehaves.so crashed while loading or initialising (signal 11)"),
             errors.constData());
    if (qEnvironmentVariableIntValue("PIXAVON_ASAN")) {
        // The sanitizer's report, with the plug-in in its stack (by its library, or by its source
        // file when the frame is symbolized).
        QVERIFY2(errors.contains("AddressSanitizer: SEGV"), errors.constData());
        QVERIFY2(errors.contains("libfixture_misbehaves.so") || errors.contains("misbehavesplugin.cpp"), errors.constData());
    } else {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), int(SIGSEGV));
    }
}

QTEST_GUILESS_MAIN(TestSetupUtility)
#include "tst_setuputility.moc"
