// The real SetupUtility in a bundle of its own: it must load the plug-in from its bundle's
// plug-in folder (and not the library lying in the root), start the family once the window is
// shown, and show the devices the family announces.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestSetupUtility : public QObject
{
    Q_OBJECT

private slots:
    void loadsBundlePluginAndShowsItsDevice();
};

void TestSetupUtility::loadsBundlePluginAndShowsItsDevice()
{
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    const QDir dir(bundle.path());
    const QString roots = qEnvironmentVariable("FIXTURE_ROOTS");
    QVERIFY(dir.mkpath("bin") && dir.mkpath("Resources") && dir.mkpath("PlugIns/VidadUredozo/Fixture")
            && dir.mkpath("home") && dir.mkpath("run"));
    QFile::setPermissions(dir.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString program = dir.filePath("bin/SetupUtility");
    QVERIFY(QFile::copy(qEnvironmentVariable("SETUP_UTILITY"), program));
    const QString library = roots + "/one/Fixture/libfixture_onefamily.so";
    QVERIFY(QFile::copy(library, dir.filePath("PlugIns/VidadUredozo/Fixture/libfixture_onefamily.so")));
    // A library lying in the root: a second family would appear if it were loaded.
    QVERIFY(QFile::copy(library, dir.filePath("PlugIns/VidadUredozo/libfixture_onefamily.so")));
    QFile settings(dir.filePath("Resources/settings.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[orvandelladesign.devicesetup]\nproduct=FixtureCheck\nplugin_inside_bundle=1\n");
    settings.close();

    const QString report = dir.filePath("report.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("home"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
    env.insert("PIXAVON_FIXTURE_DEVICES", "Kitchen|Model K|u");
    env.insert("PIXAVON_FIXTURE_REPORT", report);
    env.insert("PIXAVON_FIXTURE_QUIT", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, QStringList());
    QVERIFY2(process.waitForFinished(60000), "SetupUtility did not end");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    QFile result(report);
    QVERIFY2(result.open(QIODevice::ReadOnly | QIODevice::Text), "the plug-in wrote no report");
    const QStringList lines = QString::fromUtf8(result.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.count("init window"), 1);
    QVERIFY2(lines.contains("title Orvandella FixtureCheck Setup"), qPrintable(lines.join(" / ")));
    QVERIFY2(lines.contains("label Kitchen"), qPrintable(lines.join(" / ")));
    QVERIFY2(lines.contains("label Model K"), qPrintable(lines.join(" / ")));
    QCOMPARE(lines.last(), QStringLiteral("destroy"));
}

QTEST_GUILESS_MAIN(TestSetupUtility)
#include "tst_setuputility.moc"
