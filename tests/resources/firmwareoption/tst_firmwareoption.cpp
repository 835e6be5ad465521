// PIXAVON_FIRMWARE_PACKAGES of a real configure and build of this source: the package lands in
// the bundle's Resources and the metainfo says the release includes it; a name the program
// would not read, more than one file, a missing file or a damaged package stop the build with
// a message that says why.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs CMake as a child process on one build tree that all the rows share. initTestCase configures
// that tree once without a package and prepares the input files in a temporary folder. For each
// row, option then configures the tree again with that row's value and builds only if this
// succeeded, so the status and output of the last step run decide the row. The PIXAVON_
// environment variables must name the CMake program, the source folder, the generator and a build
// folder that already holds the demo package.
class TestFirmwareOption : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void option_data();
    void option();

private:
    struct Run {
        // Stays -1 unless the process ends normally, so a crash or a timeout can't pass for exit
        // code 0.
        int status = -1;
        QString output;
    };
    Run run(const QStringList& arguments) const;

    QTemporaryDir work;
    QString build;
};

TestFirmwareOption::Run TestFirmwareOption::run(const QStringList& arguments) const
{
    QProcess process;
    // Error text goes to standard error; merging the channels lets one string hold whatever a row
    // looks for.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qEnvironmentVariable("PIXAVON_CMAKE"), arguments);
    Run result;
    // The limit is four minutes per step. The wait also fails when the program can't be started,
    // so a wrong PIXAVON_CMAKE gives the same text.
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("did not finish");
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

void TestFirmwareOption::initTestCase()
{
    QVERIFY(work.isValid());
    build = work.filePath(QStringLiteral("build"));
    QStringList arguments = {"-S", qEnvironmentVariable("PIXAVON_SOURCE_DIR"), "-B", build,
                             "-G", qEnvironmentVariable("PIXAVON_GENERATOR"), "-DPIXAVON_BUILD_TESTS=OFF",
                             "-DPIXAVON_SIMULATED_BACKEND=OFF", "-DCMAKE_BUILD_TYPE=Release"};
    const QString launcher = qEnvironmentVariable("PIXAVON_COMPILER_LAUNCHER");
    if (!launcher.isEmpty())
        arguments << "-DCMAKE_CXX_COMPILER_LAUNCHER=" + launcher << "-DCMAKE_C_COMPILER_LAUNCHER=" + launcher;
    const Run configured = run(arguments);
    QVERIFY2(configured.status == 0, qPrintable(configured.output));
    QVERIFY(QFile::copy(qEnvironmentVariable("PIXAVON_BUILD_DIR") + "/demo/pixavon-demo.bin", work.filePath("vendor.bin")));
    QFile damaged(work.filePath("damaged.bin"));
    QFile good(work.filePath("vendor.bin"));
    QVERIFY(good.open(QIODevice::ReadOnly) && damaged.open(QIODevice::WriteOnly));
    QByteArray bytes = good.readAll();
    // Flips one bit in the middle and keeps the length: for 1000 bytes, only byte 500 changes. The
    // package must not be empty, or there is no such byte.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
    QCOMPARE(damaged.write(bytes), qint64(bytes.size()));
    // The two names differ only in case, and copy doesn't overwrite, so this needs a
    // case-sensitive file system.
    QVERIFY(QFile::copy(work.filePath("vendor.bin"), work.filePath("vendor.BIN")));
}

void TestFirmwareOption::option_data()
{
    QTest::addColumn<QString>("files");   // the option's value, names in the work folder
    QTest::addColumn<QString>("message"); // empty: the build goes through
    QTest::newRow("none") << "" << "";
    QTest::newRow("one package") << "vendor.bin" << "";
    QTest::newRow("a name without .bin") << "vendor.BIN" << "vendor.BIN must end in \".bin\"";
    QTest::newRow("two files") << "vendor.bin;damaged.bin" << "names 2 files";
    QTest::newRow("no such file") << "gone.bin" << "gone.bin is not a file";
    QTest::newRow("damaged package") << "damaged.bin" << "Binary blob checksum failed";
}

void TestFirmwareOption::option()
{
    QFETCH(QString, files);
    QFETCH(QString, message);
    QStringList paths;
    for (const QString& name : files.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        paths << work.filePath(name);
    // The option is passed even when empty, because CMake would otherwise keep the previous row's
    // value in its cache. Several paths are joined with semicolons, which makes them a CMake list.
    Run result = run({"-S", qEnvironmentVariable("PIXAVON_SOURCE_DIR"), "-B", build,
                      "-DPIXAVON_FIRMWARE_PACKAGES=" + paths.join(QLatin1Char(';'))});
    // Replaces the configure result, so an expected failure may come from either step.
    if (result.status == 0)
        result = run({"--build", build, "--target", "PixavonFirmware", "LinuxIntegration"});
    if (!message.isEmpty()) {
        QVERIFY2(result.status != 0, qPrintable(result.output));
        // CMake may wrap long messages; simplified() turns line breaks and indentation into single
        // spaces, so the phrase still matches.
        QVERIFY2(result.output.simplified().contains(message), qPrintable(result.output));
        return;
    }
    QVERIFY2(result.status == 0, qPrintable(result.output));
    const QStringList shipped = QDir(build + "/bundle/Resources").entryList({"*.bin"}, QDir::Files);
    // Compares the whole list, so a package left over from another row would fail here too.
    QCOMPARE(shipped, files.isEmpty() ? QStringList() : QStringList{"vendor.bin"});
    QFile metainfo(build + "/resources/linux/com.orvandella.PixavonSetup.metainfo.xml");
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    const QByteArray text = metainfo.readAll();
    QVERIFY2(text.contains(files.isEmpty() ? "includes no firmware package" : "includes the firmware package"),
             text.constData());
}

QTEST_GUILESS_MAIN(TestFirmwareOption)
#include "tst_firmwareoption.moc"
