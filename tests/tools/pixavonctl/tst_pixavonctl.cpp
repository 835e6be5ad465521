// pixavonctl as users and scripts run it: the real program from the demo bundle (or a bundle
// without packages) over the simulated bus, each run a process of its own. The simulated
// devices keep their EEPROMs in a state folder between runs, so what one run writes the next
// one reads, and a control pipe plugs and unplugs them under a running program.

#include "constantsbackup.h"
#include "devicelock.h"
#include "packagewriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Thirty-two lower-case hex digits without dashes, the form in which the JSON output gives a UUID.
// The kept-data cases also use it as the stem of the EEPROM file's name in the state folder and
// decode it to sixteen bytes for the constants copy.
const QString kFirstUuid = QStringLiteral("3c9a51078812402e915d6b0ac4731fe2");
// The two serials share their first nine characters and differ in the tenth, so "01227884" names
// both devices while "0122788413" names just the second. Both are 20 characters long, and
// updateOneAndTwo cuts them out of a line by that length.
const QString kFirstSerial = QStringLiteral("01227884120775950984");
const QString kSecondSerial = QStringLiteral("01227884130775950984");
// Standard error of a run that writes, and says nothing else.
const QByteArray kDoNotUnplug = "Do not unplug the Pixavon while it is being written.\n";

// What one finished run left behind. A run that could not be started, timed out or died from a
// signal keeps status -1 and has the reason in front of its standard error, so a comparison with
// an expected exit status fails and describe() shows why.
struct Run {
    // An exit code lies in 0 to 255, so -1 cannot be mistaken for one.
    int status = -1;
    QByteArray out;
    QByteArray err;
    QString describe() const
    {
        // The status goes in first, then both texts in a single call. The two-argument arg()
        // replaces its markers in one pass, so a "%3" that happens to stand in the program's
        // standard output is not taken for the place of standard error.
        return QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
            .arg(status)
            .arg(QString::fromUtf8(out), QString::fromUtf8(err));
    }
};

// Sets `problem` on a syntax error and leaves it untouched otherwise, so callers start with an
// empty string and test it afterwards. A failed parse gives a null document, whose object() and
// array() are empty, which lets later comparisons fail without a crash.
QJsonDocument parse(const QByteArray& text, QString* problem)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        *problem = error.errorString() + QStringLiteral(" in: ") + QString::fromUtf8(text);
    return document;
}

// Reads output that holds one JSON document per line. It stops at the first line that does not
// parse and returns the events before it, with the reason in `problem`. The string must be empty
// on entry: one that already holds text ends the loop after the first line.
QList<QJsonObject> jsonLines(const QByteArray& text, QString* problem)
{
    QList<QJsonObject> events;
    for (const QByteArray& line : text.split('\n')) {
        // Output that ends in a line feed splits into a last, empty piece, which is no event.
        if (line.isEmpty())
            continue;
        const QJsonDocument document = parse(line, problem);
        if (!problem->isEmpty())
            return events;
        // A line that is valid JSON but not an object is added as an empty object, so the number
        // of events still matches the number of lines.
        events << document.object();
    }
    return events;
}

// Finds a part such as "FPGA" in a device's "parts" array by its name, so the order of the parts
// does not matter to the callers. A missing part gives an empty object, whose values read as empty
// strings and fail the comparison that follows.
QJsonObject partOf(const QJsonObject& device, const QString& name)
{
    for (const QJsonValue& part : device.value("parts").toArray()) {
        if (part.toObject().value("name").toString() == name)
            return part.toObject();
    }
    return QJsonObject();
}

// A pseudo-terminal for a program's output: the test reads what the program's screen shows.
class PseudoTerminal {
public:
    // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal. The child
    // gets the other end by its path, from slavePath().
    PseudoTerminal() : master(posix_openpt(O_RDWR | O_NOCTTY))
    {
        // The slave side can be opened by path only after grantpt and unlockpt have succeeded. If
        // either fails the master is closed again and the object counts as not open.
        if (master >= 0 && (grantpt(master) != 0 || unlockpt(master) != 0)) {
            ::close(master);
            // With -1 here isOpen() is false and the destructor does not close the same descriptor
            // a second time.
            master = -1;
        }
        // Without O_NONBLOCK the read in drain() would wait for more output once the terminal is
        // empty, and the test would hang while the program is busy or silent.
        if (master >= 0)
            fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        if (master >= 0)
            ::close(master);
    }
    // A copy would hold the same descriptor and close it a second time, so the object stays the
    // one owner of the master.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return master >= 0; }
    // The terminal's width as programs ask it.
    bool setColumns(int columns)
    {
        // Value-initialised, so the pixel sizes that are not set below are zero and not stack
        // contents.
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        // The size set on the master holds for the pair. Call this before the program starts, so
        // that it finds the width when it first asks.
        return ioctl(master, TIOCSWINSZ, &size) == 0;
    }
    // ptsname returns a pointer to storage that the next call may overwrite, so the path is copied
    // into a QString at once. The terminal must be open.
    QString slavePath() const { return QString::fromLocal8Bit(ptsname(master)); }
    // Adds what has arrived since the last call to `screen`.
    void drain()
    {
        // The buffer is just the size of one read; the loop goes on until nothing is left, so
        // longer output arrives in several pieces.
        char buffer[4096];
        for (;;) {
            const ssize_t count = read(master, buffer, sizeof buffer);
            // Zero or less covers three cases alike: nothing there at the moment (EAGAIN), the
            // end, and the error a master gives once no program has the slave open. None of them
            // is a failure of the test, and what arrived before stays in `screen`.
            if (count <= 0)
                break;
            screen.append(buffer, int(count));
        }
    }
    // Reads until the program has ended, and what it wrote last.
    void drainUntilFinished(QProcess& run)
    {
        // Reading between short waits keeps the terminal's buffer from filling up, which would
        // block the program in a write and keep it from ending. Expects a running process whose
        // end has not been noticed yet, because waitForFinished also returns false for one that is
        // not running.
        while (!run.waitForFinished(50))
            drain();
        // The program's last output may still be on its way through the terminal when its end is
        // seen, hence a short pause and one more drain.
        QTest::qWait(100);
        drain();
    }

    // Grows with each drain() and is never cleared here. The cases edit it in place once the
    // program has ended, for instance to turn "\\r\\n" into "\\n".
    QByteArray screen;

private:
    // The master's descriptor, owned by this object, or -1 when the terminal could not be set up.
    int master;
};

} // namespace

// Qt Test calls initTestCase() once to find the two programs, then init() before each row of a
// table, so that each row gets an empty state folder. A case builds an environment with a preset
// of simulated devices, runs a program through ctl() or its own QProcess, and checks exit status,
// standard output and standard error. Then listed() starts another process to see what the devices
// hold. That second look works because both processes share the state folder, so a case must not
// replace `state` between its runs.
class tst_Pixavonctl : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> state; // the simulated devices' EEPROMs, per case
    QString demoProgram;                  // in the demo bundle, beside the demo package
    QString plainProgram;                 // in the bundle, without any package

    // Starts from the test's own environment, so a variable set with qputenv reaches the program
    // too, and then overrides what selects the devices. `timing` is handed to the simulator; cases
    // that must catch a program in the middle of its work pass 0.1, 0.3 or 1.0. The result is a
    // copy, to which a case can add variables of its own.
    QProcessEnvironment environment(const QString& preset, double timing = 0.0) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PIXAVON_SIMULATOR", preset);
        env.insert("PIXAVON_SIMULATOR_STATE", state->path());
        // QString::number writes a decimal point whatever the locale is, so 0.3 arrives as "0.3".
        env.insert("PIXAVON_SIMULATOR_TIMING", QString::number(timing));
        // A control pipe set where the tests are started must not reach the programs. Cases that
        // need one insert it after this call.
        env.remove("PIXAVON_SIMULATOR_CONTROL");
        // What this computer keeps of a device (the constants copy) belongs to the case too.
        env.insert("XDG_STATE_HOME", state->path() + "/host-state");
        return env;
    }

    // Runs a program to its end and collects what it left. An empty `program` means the one in the
    // demo bundle. When `env` is given it is used as it stands and `preset` has no effect. Blocks
    // for up to two minutes, so cases that act on a running program use their own QProcess.
    Run ctl(const QStringList& arguments, const QString& preset = QStringLiteral("older"), const QString& program = QString(),
            const QProcessEnvironment* env = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(env ? *env : environment(preset));
        process.start(program.isEmpty() ? demoProgram : program, arguments);
        Run run;
        // A program that could not be started also ends up here, because waitForFinished returns
        // false for it. A death by signal counts as a failure as well, since the exit code has no
        // meaning then.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
            // After a timeout the program is still running and has to be ended before its QProcess
            // goes out of scope; for one that has already ended, kill does nothing.
            process.kill();
            process.waitForFinished();
            run.err = "did not finish normally: " + process.readAllStandardError();
            return run;
        }
        run.status = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    // The JSON list of the attached devices as the next program finds them.
    QJsonArray listed(const QString& preset = QStringLiteral("older"))
    {
        // Uses the demo program, whatever program the case ran before, so the packaged version is
        // there to compare with.
        const Run run = ctl({"list", "--json"}, preset);
        QString problem;
        const QJsonDocument document = parse(run.out, &problem);
        // A failure is just a warning here, because a helper that returns a value cannot use
        // QVERIFY. The array is then usually empty, and the caller's check of the size or of a
        // value fails with this text above it.
        if (run.status != 0 || !problem.isEmpty() || !document.isArray())
            qWarning("list --json: %s %s", qPrintable(run.describe()), qPrintable(problem));
        return document.array();
    }

    // Reads from a running program until `found` holds for what it has written so far.
    static bool waitFor(QProcess& process, QByteArray& seen, const std::function<bool(const QByteArray&)>& found,
                        int timeoutMs = 60000)
    {
        // The limit covers the whole wait, not a single read. It is looked at between reads of at
        // most 100 ms, so the wait can run over by about that much.
        QElapsedTimer clock;
        clock.start();
        // The condition is tried before the first read, so text that an earlier call already put
        // into `seen` is enough. `seen` keeps growing across calls, which is why the watch case
        // can ask for one, then two, then three lines.
        while (!found(seen)) {
            // A program may write its last lines and end between two reads. Its output can still
            // be read after that, so one more read decides whether the wait failed.
            if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return found(seen += process.readAllStandardOutput());
            // Without a running event loop this call is what moves the child's output into
            // QProcess, and it also notices the child's end.
            process.waitForReadyRead(100);
            seen += process.readAllStandardOutput();
        }
        return true;
    }

    // Writes the bytes as a new file or over an existing one and returns its path, or an empty
    // string if the file could not be opened or took fewer bytes. The folder must exist.
    // installedCopy() writes the install record with it too.
    static QString writePackage(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // The built demo package as bytes, for cases that damage it or lay it elsewhere. Empty when it
    // cannot be read, which initTestCase() rules out once at the start for the cases that follow.
    static QByteArray demoPackage()
    {
        QFile file(qEnvironmentVariable("PIXAVON_BUILD_DIR") + "/demo/pixavon-demo.bin");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    // The paths come from environment variables that whoever starts the tests must set. When a
    // check here fails, Qt Test runs none of the cases, so a missing build shows as one clear
    // failure naming the path and not as dozens.
    void initTestCase()
    {
        const QString build = qEnvironmentVariable("PIXAVON_BUILD_DIR");
        demoProgram = build + "/demo-bundle/bin/pixavonctl";
        plainProgram = qEnvironmentVariable("PIXAVON_BUNDLE_DIR") + "/bin/pixavonctl";
        QVERIFY2(QFile::exists(demoProgram), qPrintable(demoProgram));
        QVERIFY2(QFile::exists(plainProgram), qPrintable(plainProgram));
        QVERIFY(!demoPackage().isEmpty());
    }

    void init()
    {
        // Assigning the new folder destroys the QTemporaryDir of the row before, which removes its
        // files. Devices written in one row are therefore in their preset's condition again in the
        // next.
        state = std::make_unique<QTemporaryDir>();
        QVERIFY(state->isValid());
    }

    // An empty `err` demands that standard error is empty; a text there demands exactly one line
    // with the program's name in front and nothing on standard output. The usage errors in this
    // table have status 2.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");   // stdout contains
        QTest::addColumn<QString>("err");   // stderr contains (one line)
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Exit status:" << "";
        QTest::newRow("help of a command") << QStringList{"update", "--help"} << 0 << "--no-verify" << "";
        QTest::newRow("help command") << QStringList{"help", "watch"} << 0 << "pixavonctl watch" << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "pixavonctl (Pixavon Setup) 1.2" << "";
        QTest::newRow("no command") << QStringList{} << 2 << "" << "no command given";
        QTest::newRow("unknown command") << QStringList{"flash"} << 2 << "" << "unknown command \"flash\"";
        QTest::newRow("unknown option") << QStringList{"list", "--all"} << 2 << "" << "list has no option --all";
        QTest::newRow("list takes no device") << QStringList{"list", "0122"} << 2 << "" << "list takes no device";
        QTest::newRow("device and --all") << QStringList{"update", "0122", "--all"} << 2 << "" << "not both";
        QTest::newRow("package without file") << QStringList{"update", "--package"} << 2 << "" << "--package needs a file";
        QTest::newRow("two devices named") << QStringList{"info", "a", "b"} << 2 << "" << "only one device";
        QTest::newRow("quiet and json") << QStringList{"list", "-q", "--json"} << 2 << "" << "do not go together";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Run run = ctl(arguments);
        QVERIFY2(run.status == status, qPrintable(run.describe()));
        // contains() holds for an empty string, so the rows without an expected text pass here;
        // the branch for errors below checks that their standard output is empty.
        QVERIFY2(QString::fromUtf8(run.out).contains(out), qPrintable(run.describe()));
        if (err.isEmpty()) {
            QVERIFY2(run.err.isEmpty(), qPrintable(run.describe()));
        } else {
            QVERIFY2(QString::fromUtf8(run.err).contains(err), qPrintable(run.describe()));
            // One line feed in total means one message, with no usage text after it that would
            // bury the reason.
            QCOMPARE(run.err.count('\n'), 1);
            QVERIFY(run.err.startsWith("pixavonctl: "));
            QVERIFY(run.out.isEmpty());
        }
    }

    void listText()
    {
        const Run run = ctl({"list"}, "two");
        QVERIFY2(run.status == 0 && run.err.isEmpty(), qPrintable(run.describe()));
        const QStringList lines = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
        // The heading, two devices and the line that explains the star.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[0].startsWith("SERIAL"));
        for (const char* column : {"LOCATION", "RELEASE", "FPGA", "CPU", "STATE"})
            QVERIFY2(lines[0].contains(column), column);
        QVERIFY(lines[1].startsWith(kFirstSerial));
        QVERIFY(lines[2].startsWith(kSecondSerial));
        // The star stands directly before a value that differs from the package: the devices hold
        // FPGA 0x105 and CPU 0x570b4da3, the demo package 0x00000106 and 0x6a1c93e5. The text
        // output drops the leading zeros that the JSON output keeps.
        for (const QString& line : lines.mid(1, 2)) {
            QVERIFY2(line.contains(" *0x105 "), qPrintable(line));
            QVERIFY2(line.contains(" *0x570b4da3 "), qPrintable(line));
            QVERIFY2(line.endsWith("update available"), qPrintable(line));
        }
        QCOMPARE(lines[3], QStringLiteral("* differs from the installed package (pixavonctl info shows both)"));
        // A terminal of 80 columns shows it without wrapping.
        for (const QString& line : lines)
            QVERIFY2(line.size() <= 80, qPrintable(line));
        // The device listed first is at 20-1 and the second at 20-2; listJson() relies on the same
        // numbering.
        QVERIFY(lines[1].contains(" 20-1 ") && lines[2].contains(" 20-2 "));

        // The whole output is compared, so the heading, the legend and other columns must be
        // absent: scripts read one serial per line.
        const Run quiet = ctl({"list", "--quiet"}, "two");
        QCOMPARE(QString::fromUtf8(quiet.out), kFirstSerial + "\n" + kSecondSerial + "\n");

        // No device is an ordinary answer for list, with status 0. The commands that need a device
        // end with 3 in the same situation, as exitStatuses() checks.
        const Run none = ctl({"list"}, "none");
        QCOMPARE(QString::fromUtf8(none.out), QStringLiteral("No Pixavon attached.\n"));
        QCOMPARE(none.status, 0);

        // Without a package the state says so, and the line under the table says why.
        const Run bare = ctl({"list"}, "older", plainProgram);
        QVERIFY2(bare.out.contains("no firmware\n"), qPrintable(bare.describe()));
        QVERIFY2(bare.out.contains(kFirstSerial.toUtf8() + ": no firmware for this Pixavon is installed (no firmware "
                                   "package): reinstall Pixavon Setup, or install a release that includes firmware\n"),
                 qPrintable(bare.describe()));
    }

    // `release` and `fpga` are what the device holds, independent of the package: "older" reads
    // 1.1 with and without one. The row without a device leaves the last three columns empty, as
    // its loop over devices runs zero times.
    void listJson_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("withPackage");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("fpga");
        QTest::newRow("older") << "older" << true << 1 << "update available" << "1.1" << "0x00000105";
        QTest::newRow("current") << "current" << true << 1 << "up to date" << "1.2" << "0x00000106";
        QTest::newRow("two") << "two" << true << 2 << "update available" << "1.1" << "0x00000105";
        QTest::newRow("no package") << "older" << false << 1 << "no firmware" << "1.1" << "0x00000105";
        QTest::newRow("none attached") << "none" << true << 0 << "" << "" << "";
    }

    void listJson()
    {
        QFETCH(QString, preset);
        QFETCH(bool, withPackage);
        QFETCH(int, count);
        // This local hides the member of the same name, the state folder, for the rest of the
        // function. ctl() still uses the member.
        QFETCH(QString, state);
        QFETCH(QString, release);
        QFETCH(QString, fpga);
        const Run run = ctl({"list", "--json"}, preset, withPackage ? demoProgram : plainProgram);
        QVERIFY2(run.status == 0 && run.err.isEmpty(), qPrintable(run.describe()));
        QString problem;
        const QJsonDocument document = parse(run.out, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(document.isArray());
        const QJsonArray devices = document.array();
        QCOMPARE(devices.size(), count);
        for (int i = 0; i < devices.size(); ++i) {
            const QJsonObject device = devices.at(i).toObject();
            QCOMPARE(device.value("serial").toString(), i == 0 ? kFirstSerial : kSecondSerial);
            // The pattern demands lower-case hex digits without dashes for both devices; the exact
            // value is compared for the first one.
            QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(device.value("uuid").toString()).hasMatch());
            if (i == 0)
                QCOMPARE(device.value("uuid").toString(), kFirstUuid);
            QCOMPARE(device.value("location").toString(), QStringLiteral("20-%1").arg(i + 1));
            QCOMPARE(device.value("model").toString(), QStringLiteral("Pixavon"));
            QCOMPARE(device.value("productId").toString(), QStringLiteral("0x5ee6"));
            QCOMPARE(device.value("accessible").toBool(), true);
            QCOMPARE(device.value("release").toString(), release);
            QCOMPARE(device.value("state").toString(), state);
            // The flag and the words must agree, so that a script can test the flag without
            // knowing the texts of `state`.
            QCOMPARE(device.value("updateAvailable").toBool(), state == QLatin1String("update available"));
            const QJsonObject part = partOf(device, "FPGA");
            QCOMPARE(part.value("device").toString(), fpga);
            QVERIFY(!partOf(device, "CPU").isEmpty());
            const QJsonObject package = device.value("package").toObject();
            if (withPackage) {
                QCOMPARE(part.value("package").toString(), QStringLiteral("0x00000106"));
                // Follows from the two versions: for 0x00000105 against the package's 0x00000106
                // it is true, for the "current" preset, which has 0x00000106 itself, it is false.
                QCOMPARE(part.value("differs").toBool(), fpga != QLatin1String("0x00000106"));
                QCOMPARE(package.value("state").toString(), QStringLiteral("ok"));
                QVERIFY(package.value("file").toString().endsWith("/Resources/pixavon-demo.bin"));
            } else {
                // isNull() is false for a key that is absent, so this demands that the key is
                // written with the value null. Readers then find the same keys with and without a
                // package.
                QVERIFY(part.value("package").isNull());
                QCOMPARE(package.value("state").toString(), QStringLiteral("missing"));
                QVERIFY(package.value("file").isNull());
            }
        }
    }

    void info()
    {
        // No device is named here; with a single one attached the command takes that one.
        // deviceNames() has the case with two, where this is an error.
        const Run run = ctl({"info", "--json"});
        QVERIFY2(run.status == 0 && run.err.isEmpty(), qPrintable(run.describe()));
        QString problem;
        const QJsonObject object = parse(run.out, &problem).object();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QJsonObject device = object.value("device").toObject();
        QCOMPARE(device.value("serial").toString(), kFirstSerial);
        QCOMPARE(device.value("uuid").toString(), kFirstUuid);
        QCOMPARE(device.value("state").toString(), QStringLiteral("update available"));
        const QJsonObject package = object.value("package").toObject();
        QVERIFY(package.value("file").toString().endsWith("/demo-bundle/Resources/pixavon-demo.bin"));
        QCOMPARE(package.value("digest").toString(), QStringLiteral("ok"));
        QCOMPARE(package.value("state").toString(), QStringLiteral("ok"));
        const QJsonArray images = package.value("images").toArray();
        // The images are taken by their position below, FPGA first and CPU second, so their order
        // in the output is part of what is checked.
        QCOMPARE(images.size(), 2);
        const QJsonObject fpga = images.at(0).toObject(), cpu = images.at(1).toObject();
        QCOMPARE(fpga.value("part").toString(), QStringLiteral("FPGA"));
        QCOMPARE(fpga.value("version").toString(), QStringLiteral("0x00000106"));
        // 0x811000 is 8458240 bytes. Laid at address 0 the image ends at 0x00811000, well before
        // the CPU image's address 0x01100000.
        QCOMPARE(fpga.value("bytes").toInt(), 0x811000);
        QCOMPARE(fpga.value("address").toString(), QStringLiteral("0x00000000"));
        QCOMPARE(cpu.value("part").toString(), QStringLiteral("CPU"));
        QCOMPARE(cpu.value("version").toString(), QStringLiteral("0x6a1c93e5"));
        QCOMPARE(cpu.value("address").toString(), QStringLiteral("0x01100000"));
        QCOMPARE(cpu.value("target").toInt(), 0);
        QVERIFY(cpu.value("compressed").isBool());

        // Twelve characters of the serial are enough to name the device. The text form is checked
        // against the same device and package as the JSON above.
        const Run text = ctl({"info", kFirstSerial.left(12)});
        QVERIFY2(text.status == 0, qPrintable(text.describe()));
        const QString shown = QString::fromUtf8(text.out);
        for (const QString& expected : {QStringLiteral("Pixavon ") + kFirstSerial, QStringLiteral("UUID:          ") + kFirstUuid,
                                        QStringLiteral("Release:       1.1"), QStringLiteral("Digest:        ok"),
                                        QStringLiteral("FPGA:          0x00000105 on the device, 0x00000106 in the package"),
                                        QStringLiteral("CPU:           version 0x6a1c93e5")})
            QVERIFY2(shown.contains(expected), qPrintable(expected + "\n" + shown));
    }

    // An installed tree of its own for one case: pixavonctl in <root>/bin, a package (when
    // given) in <root>/Resources, and an install record with the given origin line (when given)
    // where an installed program looks for it.
    static QString installedCopy(const QTemporaryDir& folder, const QByteArray& package, const QString& origin)
    {
        // The paths of the installed tree are kept but moved below the temporary folder, and the
        // install record is moved in the same way, so the two stand to each other as on a real
        // system. The caller has to keep `folder` alive while it uses the returned program,
        // because its destructor removes the tree.
        const QString root = folder.path() + qEnvironmentVariable("PIXAVON_INSTALL_ROOT");
        const QString program = root + "/bin/pixavonctl";
        // QFile::copy does not overwrite, so a folder serves for one installed copy. An empty
        // return value means that some step failed.
        if (!QDir().mkpath(root + "/bin") || !QDir().mkpath(root + "/Resources") ||
            !QFile::copy(qEnvironmentVariable("PIXAVON_BUNDLE_DIR") + "/bin/pixavonctl", program))
            return QString();
        // With an empty `package` the Resources folder is there but holds no package, the case of
        // an installation without firmware.
        if (!package.isEmpty() && writePackage(root + "/Resources/firmware.bin", package).isEmpty())
            return QString();
        if (!origin.isEmpty()) {
            // The record's path has folders of its own, which are made first because
            // writePackage() does not create any.
            const QString record = folder.path() + qEnvironmentVariable("PIXAVON_INSTALL_RECORD");
            QDir().mkpath(QFileInfo(record).path());
            if (writePackage(record, "# record\nformat\t1\n" + origin.toUtf8() + "\n").isEmpty())
                return QString();
        }
        return program;
    }

    // Has the demo firmware tool build a package with the contents of the named release, "older"
    // or "current". The tool writes into a folder that is removed on return, so the bytes are read
    // before that. Empty on failure.
    static QByteArray demoPackageOf(const QString& release)
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("demo.bin");
        QProcess tool;
        tool.start(qEnvironmentVariable("PIXAVON_DEMOFIRMWARE"), {"package", "-o", path, "--release", release});
        if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
            return QByteArray();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What list and info say of one Pixavon for each kind of installed package: none, one for
    // another product only, a damaged one, one older and one newer than the device, and one
    // that holds what the device runs. "Up to date" only in the last.
    void packageStates_data()
    {
        // `preset` is what the device holds and `package` what is installed. In `line`, "%1"
        // stands for the path of the package, which is known only once the case has laid out its
        // folder.
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("package"); // none, other product, damaged, older, current
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("line");    // under the table; empty when none
        const QString fix = "reinstall Pixavon Setup, or install a release that includes firmware";
        QTest::newRow("no package") << "older" << "none" << "no firmware"
                                    << "no firmware for this Pixavon is installed (no firmware package): " + fix;
        QTest::newRow("another product's package") << "older" << "other product" << "no firmware"
                                                   << "no firmware for this Pixavon is installed (%1 holds none for it): " + fix;
        QTest::newRow("damaged package") << "older" << "damaged" << "package damaged"
                                         << "%1: package damaged: Binary blob checksum failed";
        // The device is newer than the package here and the state is still "update available": it
        // is a difference between the two that counts, not its direction.
        QTest::newRow("older package") << "current" << "older" << "update available" << "";
        QTest::newRow("newer package") << "older" << "current" << "update available" << "";
        QTest::newRow("the device's own package") << "current" << "current" << "up to date" << "";
    }

    // Lays out an installed copy with the row's package and asks it three ways, as table, as JSON
    // and in detail. The three must give the same state, and the advice to reinstall goes with "no
    // firmware" alone.
    void packageStates()
    {
        QFETCH(QString, preset);
        QFETCH(QString, package);
        // Hides the state-folder member within this function, as in listJson().
        QFETCH(QString, state);
        QFETCH(QString, line);
        QByteArray bytes;
        if (package == QLatin1String("other product")) {
            // A package that is well formed but names a device the simulated Pixavon does not
            // match, so it must be told apart from a damaged one: "holds none for it" and not a
            // checksum error.
            OVD::Pixavon::PackageTool::PackageWriter writer;
            OVD::Pixavon::PackageTool::PackageImage image;
            image.data = std::vector<uint8_t>(4096, 0x11);
            image.resourceId = 1;
            image.devices = {{1, 0x2A7C5E00}};
            writer.add(image);
            std::vector<uint8_t> raw;
            QVERIFY(writer.build(raw));
            bytes = QByteArray(reinterpret_cast<const char*>(raw.data()), int(raw.size()));
        } else if (package == QLatin1String("damaged")) {
            bytes = demoPackage();
            // One flipped bit in the middle leaves the length as it was, so the checksum is what
            // has to find the damage.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
        } else if (package != QLatin1String("none")) {
            // What remains are "older" and "current", which are also the release names the demo
            // firmware tool takes.
            bytes = demoPackageOf(package);
            QVERIFY(!bytes.isEmpty());
        }
        QTemporaryDir folder;
        const QString program = installedCopy(folder, bytes, QString());
        QVERIFY(!program.isEmpty());
        // The path goes through bin/.. here. Before it is compared, cleanPath turns
        // <root>/bin/../Resources/firmware.bin into <root>/Resources/firmware.bin, the form in
        // which the program prints it.
        const QString file = QFileInfo(program).path() + "/../Resources/firmware.bin";

        const Run text = ctl({"list"}, preset, program);
        QVERIFY2(text.status == 0, qPrintable(text.describe()));
        const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
        // The table, the line saying what to do (if any), the line saying what "*" means (if any).
        const int legend = lines.last().startsWith("* differs") ? 1 : 0;
        // The heading and the device make two lines, a message makes a third, and the legend adds
        // one when present. A row without a message but with the legend has 2 + 1 = 3 lines.
        QVERIFY2(lines.size() == (line.isEmpty() ? 2 : 3) + legend, qPrintable(text.describe()));
        QVERIFY2(lines[1].endsWith("  " + state), qPrintable(lines[1]));
        if (!line.isEmpty())
            QCOMPARE(lines[2], kFirstSerial + ": " + QString(line).replace("%1", QDir::cleanPath(file)));

        const Run json = ctl({"list", "--json"}, preset, program);
        // Output that is not a JSON array gives an undefined element and so an empty object, and
        // the comparison of the state below fails without a crash.
        const QJsonObject device = QJsonDocument::fromJson(json.out).array().at(0).toObject();
        QCOMPARE(device.value("state").toString(), state);
        QCOMPARE(device.value("updateAvailable").toBool(), state == QLatin1String("update available"));
        if (state == QLatin1String("no firmware"))
            QCOMPARE(device.value("fix").toString(), QStringLiteral("reinstall Pixavon Setup, or install a release that includes firmware"));
        else
            QVERIFY(!device.contains("fix"));

        const Run info = ctl({"info"}, preset, program);
        QVERIFY2(info.status == 0, qPrintable(info.describe()));
        QVERIFY2(info.out.contains("  State:         " + state.toUtf8() + "\n"), qPrintable(info.describe()));
        // Comparing two truth values checks both directions at once: the advice must be there for
        // "no firmware" and must be absent for the other states.
        QCOMPARE(info.out.contains("  What to do:    reinstall Pixavon Setup"), state == QLatin1String("no firmware"));
    }

    // The advice for a Pixavon this user may not open follows the install record's origin.
    void accessAdviceFollowsTheInstall_data()
    {
        // The origin line has its fields separated by tabs. Where the record names a package the
        // rule is already on the disk, so the advice is to reload it; in the other two rows it
        // first has to be installed.
        QTest::addColumn<QString>("origin"); // the record's origin line; empty: no record
        QTest::addColumn<QString>("advice");
        QTest::newRow("packaged") << "origin\tdeb\tpixavon-setup"
                                  << "the udev rule that gives access came with the package "
                                     "(/usr/lib/udev/rules.d/70-pixavon.rules): run \"sudo udevadm control --reload-rules "
                                     "&& sudo udevadm trigger\" or unplug the Pixavon and plug it in again, and check "
                                     "that you are logged in at this computer's seat (not only remotely)";
        QTest::newRow("cmake --install") << "origin\tcmake"
                                         << "install the udev rule (cmake --install puts it in "
                                            "/usr/lib/udev/rules.d/70-pixavon.rules), run \"sudo udevadm control "
                                            "--reload-rules\", then unplug the Pixavon and plug it in again";
        QTest::newRow("no record") << ""
                                   << "install the udev rule: copy resources/linux/70-pixavon.rules to "
                                      "/usr/lib/udev/rules.d (cmake --install puts it there), run \"sudo udevadm control "
                                      "--reload-rules\", then unplug the Pixavon and plug it in again";
    }

    // The same advice has to end the table's output and stand alone in the JSON field "fix", so a
    // change of wording must reach both.
    void accessAdviceFollowsTheInstall()
    {
        QFETCH(QString, origin);
        QFETCH(QString, advice);
        QTemporaryDir folder;
        const QString program = installedCopy(folder, demoPackage(), origin);
        QVERIFY(!program.isEmpty());
        const Run text = ctl({"list"}, "not-accessible", program);
        QVERIFY2(text.out.endsWith("Pixavon at 20-1: not accessible: " + advice.toUtf8() + "\n"), qPrintable(text.describe()));
        const Run json = ctl({"list", "--json"}, "not-accessible", program);
        QCOMPARE(QJsonDocument::fromJson(json.out).array().at(0).toObject().value("fix").toString(), advice);
    }

    // A Pixavon this user may not open (no udev rule): listed as there but not accessible,
    // with what to do; asked for in detail or for an update, status 4 with the same advice.
    void notAccessible()
    {
        const Run text = ctl({"list"}, "not-accessible");
        QVERIFY2(text.status == 0, qPrintable(text.describe()));
        const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // A device that cannot be opened still has a place on the bus, so its location is shown
        // while its serial and versions have a placeholder.
        QVERIFY2(QRegularExpression("^-  +20-1  +\\?  +-  +-  +not accessible$").match(lines[1]).hasMatch(), qPrintable(lines[1]));
        // Run from the build tree: the rule is to be installed.
        QCOMPARE(lines[2], QStringLiteral("Pixavon at 20-1: not accessible: install the udev rule: copy "
                                          "resources/linux/70-pixavon.rules to /usr/lib/udev/rules.d (cmake --install puts "
                                          "it there), run \"sudo udevadm control --reload-rules\", then unplug the Pixavon "
                                          "and plug it in again"));

        const QJsonArray devices = listed("not-accessible");
        QCOMPARE(devices.size(), 1);
        const QJsonObject device = devices.at(0).toObject();
        QCOMPARE(device.value("accessible").toBool(), false);
        QCOMPARE(device.value("state").toString(), QStringLiteral("not accessible"));
        // Both keys must be present with null. An empty string would look like a serial that was
        // read and found empty.
        QVERIFY(device.value("serial").isNull() && device.value("uuid").isNull());
        QCOMPARE(device.value("location").toString(), QStringLiteral("20-1"));
        QCOMPARE(device.value("model").toString(), QStringLiteral("Pixavon"));
        QVERIFY(device.value("fix").toString().contains("udevadm control --reload-rules"));
        QCOMPARE(device.value("updateAvailable").toBool(), false);

        // Even with status 4 the JSON document is written to standard output in full, with what is
        // known of the device and with the package, while the reason goes to standard error as one
        // line.
        const Run info = ctl({"info", "--json"}, "not-accessible");
        QVERIFY2(info.status == 4, qPrintable(info.describe()));
        QCOMPARE(info.err.count('\n'), 1);
        QVERIFY(info.err.startsWith("pixavonctl: Pixavon at 20-1: not accessible: install the udev rule"));
        QString problem;
        const QJsonObject object = parse(info.out, &problem).object();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(object.value("device").toObject().value("accessible").toBool(), false);
        QCOMPARE(object.value("package").toObject().value("state").toString(), QStringLiteral("ok"));
    }

    // The rows cover how a name picks a device: by a prefix of the serial or the UUID, which must
    // fit exactly one. No match has status 3, several matches have 2.
    void deviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("serial"); // the one chosen, or what stderr says
        QTest::newRow("none given, two attached") << "" << 2 << "2 Pixavons attached";
        QTest::newRow("unique serial prefix") << "0122788413" << 0 << kSecondSerial;
        QTest::newRow("whole serial") << kFirstSerial << 0 << kFirstSerial;
        // Case and dashes are dropped before matching: "3D9A-5107" becomes "3d9a5107". The first
        // device's UUID starts with "3c9a5107", so the second digit decides.
        QTest::newRow("uuid prefix, upper case with dashes") << "3D9A-5107" << 0 << kSecondSerial;
        QTest::newRow("whole uuid") << kFirstUuid << 0 << kFirstSerial;
        QTest::newRow("prefix of both") << "01227884" << 2 << "names 2 Pixavons";
        QTest::newRow("no match") << "ffff" << 3 << "no Pixavon with a serial number or UUID starting with \"ffff\"";
        // After the separators are dropped nothing is left of this name. An empty prefix would fit
        // any device, so it must be refused as a name that matches none.
        QTest::newRow("separators only") << ":" << 3 << "no Pixavon with a serial number or UUID starting with \":\"";
    }

    void deviceNames()
    {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QString, serial);
        QStringList arguments = {"info", "--json"};
        // Without a name no argument is added at all; an empty argument would be a different case
        // from the one this row is for.
        if (!name.isEmpty())
            arguments << name;
        const Run run = ctl(arguments, "two");
        QVERIFY2(run.status == status, qPrintable(run.describe()));
        if (status == 0) {
            QString problem;
            const QJsonObject object = parse(run.out, &problem).object();
            QCOMPARE(object.value("device").toObject().value("serial").toString(), serial);
        } else {
            QVERIFY2(QString::fromUtf8(run.err).contains(serial), qPrintable(run.describe()));
            // With --json, too, nothing goes to standard output when no device could be chosen, so
            // a reader never sees half an answer.
            QVERIFY(run.out.isEmpty());
        }
    }

    // A device's serial-number string goes to terminals and to line-oriented output: what is
    // not printable in it (control and format characters) is shown as '?', and the shown text
    // names the device.
    void deviceSerialShownSafely_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("shown");
        // Only the escape character itself is replaced, one '?' per character. What follows it,
        // such as "[2J", is printable and stays, but has no effect on a terminal any more.
        QTest::newRow("escape sequence") << QStringLiteral("0122\x1b[2J\x1b[31m7884") << QStringLiteral("0122?[2J?[31m7884");
        // The literal is split after \\x07 because a hex escape takes as many hex digits as
        // follow; in one piece it would swallow the digits of "0122".
        QTest::newRow("terminal title (OSC, BEL)") << QStringLiteral("\x1b]0;owned\x07" "0122") << QStringLiteral("?]0;owned?0122");
        QTest::newRow("newline") << QStringLiteral("0122\n7884\r\n99") << QStringLiteral("0122?7884??99");
        QTest::newRow("right-to-left override") << QString::fromUtf8("0122\u202e7884") << QStringLiteral("0122?7884");
    }

    void deviceSerialShownSafely()
    {
        QFETCH(QString, serial);
        QFETCH(QString, shown);
        // Set in this process and handed on as bytes, whatever the locale's encoding.
        qputenv("PIXAVON_SIMULATOR_SERIAL", serial.toUtf8());
        // A failed QVERIFY returns from the function at once. The guard unsets the variable on
        // that path too; otherwise later cases would start their programs with this serial, since
        // environment() copies the test's own environment.
        const auto unset = qScopeGuard([] { qunsetenv("PIXAVON_SIMULATOR_SERIAL"); });
        // True if the output has a character that is neither printable nor a line feed. The line
        // feed is allowed because the output is made of lines; one inside a serial is found by the
        // number of lines below.
        const auto unsafe = [](const QByteArray& out) {
            for (const QChar c : QString::fromUtf8(out)) {
                if (!c.isPrint() && c != QLatin1Char('\n'))
                    return true;
            }
            return false;
        };

        const Run text = ctl({"list"});
        QVERIFY2(text.status == 0, qPrintable(text.describe()));
        // The failure message is percent-encoded, so the test's own log does not carry the control
        // characters it complains about. Spaces are left as they are to keep it readable.
        QVERIFY2(!unsafe(text.out), text.out.toPercentEncoding(" ").constData());
        const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3); // the table and the line that says what "*" means
        QVERIFY2(lines[1].startsWith(shown + "  "), qPrintable(lines[1]));

        const Run json = ctl({"list", "--json"});
        QVERIFY2(json.status == 0, qPrintable(json.describe()));
        QVERIFY2(!unsafe(json.out), json.out.toPercentEncoding(" ").constData());
        QString problem;
        const QJsonArray devices = parse(json.out, &problem).array();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.at(0).toObject().value("serial").toString(), shown);

        // What the user sees can be typed back, '?' included: for the first row the full
        // "0122?[2J?[31m7884" and its first six characters "0122?[" both have to find the device.
        for (const QString& name : {shown, shown.left(6)}) {
            const Run info = ctl({"info", "--json", name});
            QVERIFY2(info.status == 0, qPrintable(name + "\n" + info.describe()));
            const QJsonObject device = parse(info.out, &problem).object().value("device").toObject();
            QCOMPARE(device.value("serial").toString(), shown);
            QCOMPARE(device.value("uuid").toString(), kFirstUuid);
        }
    }

    // Each row's name starts with its status. Status 1 and status 6 need a running update and are
    // checked in unpluggedWhileWriting() and busyDeviceFromSecondProcess().
    void exitStatuses_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("withPackage");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // in stdout for 0, else stderr
        QTest::newRow("0 done: nothing to write") << "current" << true << QStringList{"update", "--yes"} << 0
                                                  << "is up to date (release 1.2)";
        QTest::newRow("0 done: watch and list") << "none" << true << QStringList{"list", "--json"} << 0 << "[]";
        QTest::newRow("2 usage: two attached, none named") << "two" << true << QStringList{"update", "--yes"} << 2
                                                           << "name one by its serial number (pixavonctl list) or give --all";
        QTest::newRow("3 no such device: none attached") << "none" << true << QStringList{"update", "--yes"} << 3
                                                         << "no Pixavon attached";
        QTest::newRow("3 no such device: --all, none attached") << "none" << true << QStringList{"update", "--all", "--yes"}
                                                                << 3 << "no Pixavon attached";
        QTest::newRow("3 no such device: no match") << "older" << true << QStringList{"update", "--yes", "9"} << 3
                                                    << "starting with \"9\"";
        QTest::newRow("4 not accessible") << "not-accessible" << true << QStringList{"update", "--yes"} << 4
                                          << "pixavonctl: Pixavon at 20-1: not accessible: install the udev rule";
        QTest::newRow("5 package missing") << "older" << false << QStringList{"update", "--yes"} << 5
                                           << "no firmware for this Pixavon is installed (no firmware package)";
    }

    void exitStatuses()
    {
        QFETCH(QString, preset);
        QFETCH(bool, withPackage);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        const Run run = ctl(arguments, preset, withPackage ? demoProgram : plainProgram);
        QVERIFY2(run.status == status, qPrintable(run.describe()));
        // A result goes to standard output and a refusal to standard error, so the status decides
        // where the message is looked for.
        QVERIFY2(QString::fromUtf8(status == 0 ? run.out : run.err).contains(message), qPrintable(run.describe()));
        if (status != 0)
            QCOMPARE(run.err.count('\n'), 1);
        // Nothing was written: the device reads as before.
        if (preset == QLatin1String("not-accessible"))
            return;
        // With no device attached the list is empty and nothing is compared. For "older" and "two"
        // the release must still be 1.1, which shows that the refused update left no trace in the
        // state folder.
        for (const QJsonValue& device : listed(preset))
            QCOMPARE(device.toObject().value("release").toString(), preset == QLatin1String("current") ? "1.2" : "1.1");
    }

    // With --json a device that is not written still ends with an outcome event on stdout; the
    // reason's line stays on stderr.
    void jsonOutcomeOfARefusal_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("package"); // "installed", "none" or "damaged"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not accessible") << "not-accessible" << "installed" << 4 << "not accessible"
                                        << "not accessible: install the udev rule";
        QTest::newRow("no package") << "older" << "none" << 5 << "no firmware"
                                    << "no firmware for this Pixavon is installed (no firmware package)";
        QTest::newRow("damaged package") << "older" << "damaged" << 5 << "package damaged"
                                         << "package damaged: Binary blob checksum failed";
    }

    void jsonOutcomeOfARefusal()
    {
        QFETCH(QString, preset);
        QFETCH(QString, package);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        // The package reaches the program in two ways: "installed" takes the bundle that has one,
        // "damaged" names a file with --package. That file is used with the bundle without a
        // package, so there is nothing else the program could fall back on.
        QStringList arguments{"update", "--yes", "--json"};
        if (package == QLatin1String("damaged")) {
            QByteArray bytes = demoPackage();
            bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x01);
            arguments << "--package" << writePackage(state->filePath("damaged.pkg"), bytes);
        }
        const Run run = ctl(arguments, preset, package == QLatin1String("installed") ? demoProgram : plainProgram);
        QVERIFY2(run.status == status, qPrintable(run.describe()));
        QString problem;
        const QList<QJsonObject> events = jsonLines(run.out, &problem);
        // Exactly one event: a refused device gets its outcome and no "start" event before it,
        // because nothing was begun.
        QVERIFY2(problem.isEmpty() && events.size() == 1, qPrintable(problem + run.describe()));
        const QJsonObject event = events.first();
        QCOMPARE(event.value("event").toString(), QStringLiteral("outcome"));
        QCOMPARE(event.value("outcome").toString(), outcome);
        QVERIFY2(event.value("reason").toString().contains(reason), qPrintable(run.describe()));
        // The serial of a device that could not be opened is not known, and reading it as a string
        // gives an empty one.
        QCOMPARE(event.value("serial").toString(), preset == QLatin1String("not-accessible") ? QString() : kFirstSerial);
        QCOMPARE(run.err.count('\n'), 1);
    }

    // The prefix "0122788413" in the third row is looked for again in the case itself, to know
    // which of the two devices is meant to be written.
    void updateOneAndTwo_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("the one attached") << "older" << QStringList{"update", "--yes"};
        QTest::newRow("without the read-back") << "older" << QStringList{"update", "--yes", "--no-verify"};
        QTest::newRow("one of two, by name") << "two" << QStringList{"update", "--yes", "0122788413"};
        QTest::newRow("both") << "two" << QStringList{"update", "--all", "--yes"};
    }

    void updateOneAndTwo()
    {
        QFETCH(QString, preset);
        QFETCH(QStringList, arguments);
        const Run run = ctl(arguments, preset);
        // Standard error has the one warning that every run that writes gives.
        QVERIFY2(run.status == 0 && run.err == kDoNotUnplug, qPrintable(run.describe()));
        const bool all = arguments.contains("--all");
        const bool second = arguments.contains("0122788413");
        QStringList updated;
        for (const QString& line : QString::fromUtf8(run.out).split('\n')) {
            // "Pixavon " is 8 characters long, so mid(8, 20) is the serial that follows it.
            if (line.startsWith("Pixavon ") && line.endsWith(" updated to release 1.2 (FPGA, CPU)."))
                updated << line.mid(8, 20);
        }
        QStringList expected;
        if (all)
            expected << kFirstSerial << kSecondSerial;
        else
            expected << (second ? kSecondSerial : kFirstSerial);
        // The lists are compared in order, so with --all the first device has to be finished
        // before the second. A device that was not asked for would show up as an extra entry.
        QCOMPARE(updated, expected);

        // Not on a terminal: a line per step, in the engine's order, and per 10 percent.
        const QString first = expected.first();
        // The steps are collected for one device, the first that was updated. Its lines are known
        // by the serial and a colon at the start, which keeps the second device's lines out when
        // both are written.
        QStringList phases;
        int lastPercent = 0;
        for (const QString& line : QString::fromUtf8(run.out).split('\n')) {
            if (!line.startsWith(first + ": "))
                continue;
            const QString rest = line.mid(first.size() + 2);
            // A line such as "30% (" counts as progress; other lines with the prefix count as
            // steps. An unexpected line therefore ends up in `phases` and fails the comparison of
            // the order.
            const QRegularExpressionMatch percent = QRegularExpression("^(\\d+)% \\(").match(rest);
            if (percent.hasMatch()) {
                const int value = percent.captured(1).toInt();
                // The percentage rises strictly over the whole update and does not start again
                // with the CPU part. Starting from 0 it may be 10, 20 and so on up to 100, with no
                // value given twice.
                QVERIFY2(value % 10 == 0 && value > lastPercent, qPrintable(line));
                lastPercent = value;
            } else {
                phases << rest;
            }
        }
        if (arguments.contains("--no-verify"))
            QCOMPARE(phases, QStringList({"erase FPGA", "write FPGA", "stamp FPGA", "erase CPU", "write CPU", "stamp CPU"}));
        else
            QCOMPARE(phases, QStringList({"erase FPGA", "write FPGA", "verify FPGA", "stamp FPGA", "erase CPU", "write CPU",
                                          "verify CPU", "stamp CPU"}));
        QCOMPARE(lastPercent, 100);
        QVERIFY2(!run.out.contains('\r'), "a terminal line where there is no terminal");

        // The next program finds the devices as written.
        const QJsonArray devices = listed(preset);
        QCOMPARE(devices.size(), preset == QLatin1String("two") ? 2 : 1);
        for (const QJsonValue& value : devices) {
            const QJsonObject device = value.toObject();
            // In the row with one of two named, the other device must still read release 1.1 and
            // its old CPU version, so a write to the wrong device would be noticed here.
            const bool written = expected.contains(device.value("serial").toString());
            QCOMPARE(device.value("release").toString(), written ? QStringLiteral("1.2") : QStringLiteral("1.1"));
            QCOMPARE(device.value("state").toString(), written ? QStringLiteral("up to date") : QStringLiteral("update available"));
            QCOMPARE(partOf(device, "CPU").value("device").toString(), written ? QStringLiteral("0x6a1c93e5") : QStringLiteral("0x570b4da3"));
        }
    }

    void jsonEvents()
    {
        const Run run = ctl({"update", "--yes", "--json"});
        QVERIFY2(run.status == 0 && run.err == kDoNotUnplug, qPrintable(run.describe()));
        QString problem;
        const QList<QJsonObject> events = jsonLines(run.out, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The eight steps have an event each, and "start", "outcome" and the progress come on top
        // of them.
        QVERIFY(events.size() > 8);
        QCOMPARE(events.first().value("event").toString(), QStringLiteral("start"));
        QCOMPARE(events.first().value("parts").toArray(), QJsonArray({"FPGA", "CPU"}));
        QCOMPARE(events.first().value("release").toString(), QStringLiteral("1.1"));
        QCOMPARE(events.first().value("newRelease").toString(), QStringLiteral("1.2"));
        // The FPGA image alone has 8458240 bytes, less than 9e6, so the total passes only if the
        // CPU image is counted in as well.
        QVERIFY(events.first().value("bytes").toDouble() > 9e6);
        const QJsonObject last = events.last();
        QCOMPARE(last.value("event").toString(), QStringLiteral("outcome"));
        QCOMPARE(last.value("outcome").toString(), QStringLiteral("done"));
        QCOMPARE(last.value("updateAvailable").toBool(), false);
        QCOMPARE(last.value("release").toString(), QStringLiteral("1.2"));
        QStringList phases;
        // Starts at -1 so that a first event with 0 percent is accepted. From then on each event
        // must have a higher percentage than the one before.
        int lastPercent = -1;
        for (const QJsonObject& event : events) {
            // Checked for each kind of event, so a reader that updates several devices can sort
            // the lines by serial.
            QCOMPARE(event.value("serial").toString(), kFirstSerial);
            const QString kind = event.value("event").toString();
            if (kind == QLatin1String("phase")) {
                phases << event.value("phase").toString() + " " + event.value("part").toString();
            } else if (kind == QLatin1String("progress")) {
                const int percent = event.value("percent").toInt();
                QVERIFY2(percent > lastPercent, "progress goes only forward");
                lastPercent = percent;
                QVERIFY(event.contains("bytesPerSecond") && event.contains("secondsLeft"));
            }
        }
        QCOMPARE(phases, QStringList({"erase FPGA", "write FPGA", "verify FPGA", "stamp FPGA", "erase CPU", "write CPU",
                                      "verify CPU", "stamp CPU"}));
        QCOMPARE(lastPercent, 100);
    }

    void packageOption_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("good, outside the bundle") << "good" << 0 << "updated to release 1.2";
        QTest::newRow("damaged") << "damaged" << 5 << "package damaged: Binary blob checksum failed";
        // The package is intact but signed with a key the program does not use. That gives the
        // same message as damage, because the checksum depends on the key.
        QTest::newRow("signed with another key") << "other key" << 5 << "package damaged: Binary blob checksum failed";
        QTest::newRow("truncated") << "truncated" << 5 << "package damaged: Invalid binary blob length";
        QTest::newRow("for another device") << "other device" << 5 << "firmware.pkg holds none for it";
        // A sparse 4 GB file: refused by its length, never read into memory.
        QTest::newRow("4 GB") << "huge" << 5 << "package damaged: Invalid binary blob length";
        QTest::newRow("no such file") << "missing" << 5 << "no such package file";
    }

    void packageOption()
    {
        // Each kind starts from the good demo package and changes one thing about it, so the
        // message can come only from that change. "missing" writes no file at all.
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        QTemporaryDir folder;
        const QString path = folder.filePath("firmware.pkg");
        QByteArray bytes = demoPackage();
        if (kind == QLatin1String("damaged")) {
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
        } else if (kind == QLatin1String("other key")) {
            std::vector<uint8_t> raw(bytes.begin(), bytes.end());
            // sign() replaces the signature inside `raw`, which is then copied back into `bytes`.
            OVD::Pixavon::PackageTool::PackageWriter::sign(raw, std::vector<uint8_t>(20, 0x5A));
            bytes = QByteArray(reinterpret_cast<const char*>(raw.data()), int(raw.size()));
        } else if (kind == QLatin1String("truncated")) {
            // Sixty bytes are far too few for the images, and the length is reported before a
            // checksum is.
            bytes = bytes.left(60);
        } else if (kind == QLatin1String("other device")) {
            OVD::Pixavon::PackageTool::PackageWriter writer;
            OVD::Pixavon::PackageTool::PackageImage image;
            image.data = std::vector<uint8_t>(4096, 0x11);
            image.resourceId = 1;
            image.devices = {{1, 0x12345678}};
            writer.add(image);
            std::vector<uint8_t> raw;
            QVERIFY(writer.build(raw));
            bytes = QByteArray(reinterpret_cast<const char*>(raw.data()), int(raw.size()));
        }
        if (kind == QLatin1String("huge")) {
            QFile file(path);
            // The cast makes the product 64 bits wide; 4000 * 1000 * 1000 does not fit an int.
            // resize() gives the file its length without writing data, so the row costs hardly any
            // disk space or time where the file system supports holes.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(4000) * 1000 * 1000));
        } else if (kind != QLatin1String("missing")) {
            QVERIFY(!writePackage(path, bytes).isEmpty());
        }

        // The bundle without an installed package: only the named file can be used.
        const Run run = ctl({"update", "--yes", "--package", path}, "older", plainProgram);
        QVERIFY2(run.status == status, qPrintable(run.describe()));
        QVERIFY2(QString::fromUtf8(status == 0 ? run.out : run.err).contains(message), qPrintable(run.describe()));
        // Read with the bundle that has a package, unlike the run above. Just what the device
        // holds is compared, and that comes from the state folder the two runs share.
        const QJsonArray devices = listed();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.at(0).toObject().value("release").toString(), status == 0 ? QStringLiteral("1.2") : QStringLiteral("1.1"));
        QCOMPARE(partOf(devices.at(0).toObject(), "FPGA").value("device").toString(),
                 status == 0 ? QStringLiteral("0x00000106") : QStringLiteral("0x00000105"));
    }

    // A slow update in one program; a second program finds the device busy and writes
    // nothing; reading goes on meanwhile; once the first program is gone the device is free.
    void busyDeviceFromSecondProcess()
    {
        QProcess first;
        // The slower timing keeps the first update in its write while the second program starts
        // and ends; the second runs with the default timing.
        first.setProcessEnvironment(environment("older", 0.3));
        first.start(demoProgram, {"update", "--yes"});
        QByteArray seen;
        // Once a write step is reported the first program has taken the lock and erased a part, so
        // the second cannot get in ahead of it.
        QVERIFY2(waitFor(first, seen, [](const QByteArray& out) { return out.contains(": write FPGA"); }), seen.constData());

        const Run second = ctl({"update", "--yes"});
        QVERIFY2(second.status == 6, qPrintable(second.describe()));
        // The message names the program that has the device and its process number, so a user can
        // find it. The comparison is for the whole text: nothing else may be on standard error.
        QCOMPARE(QString::fromUtf8(second.err),
                 QStringLiteral("pixavonctl: %1: device busy: an update is running in pixavonctl (process %2)\n")
                     .arg(kFirstSerial)
                     .arg(first.processId()));
        QVERIFY(!second.out.contains("erase"));
        // The lock is the window's too.
        OVD::Pixavon::FirmwareUpdate::DeviceLock window;
        // The lock is taken by UUID, here within the test's own process under the name a window
        // would give. That name is what another program shows as the holder, as the check of
        // `blocked` below expects.
        QCOMPARE(window.acquire(kFirstUuid.toStdString(), "Pixavon Setup"), OVD::Pixavon::FirmwareUpdate::DeviceLock::Result::Busy);

        // The first program's end (however it ends) frees the device.
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        // kill() ends the first program without letting it clean up, so the lock has to be given
        // up with the process and not by code that runs at its end.
        QCOMPARE(window.acquire(kFirstUuid.toStdString(), "Pixavon Setup"), OVD::Pixavon::FirmwareUpdate::DeviceLock::Result::Acquired);
        // Now the test itself is the holder, which tries the other direction: pixavonctl is
        // refused, and says so both as a line and as an outcome event.
        const Run blocked = ctl({"update", "--yes", "--json"});
        QCOMPARE(blocked.status, 6);
        QVERIFY(blocked.err.contains("device busy: an update is running in Pixavon Setup (process "));
        QString problem;
        const QList<QJsonObject> events = jsonLines(blocked.out, &problem);
        QVERIFY2(problem.isEmpty() && events.size() == 1, qPrintable(problem + blocked.describe()));
        QCOMPARE(events.first().value("outcome").toString(), QStringLiteral("busy"));
        QCOMPARE(events.first().value("serial").toString(), kFirstSerial);
        // Released by hand, since the test goes on living; without this the third update would end
        // with 6 as well. That update also starts from a device whose first update was cut off in
        // the middle of a write.
        window.release();
        const Run third = ctl({"update", "--yes"});
        QVERIFY2(third.status == 0, qPrintable(third.describe()));
    }

    // pixavonctl run by /bin/sh, which says how it ended as a shell does ($?: 128 + N after
    // signal N) on the last line of standard error; the signals go to pixavonctl itself.
    static void startUnderShell(QProcess& shell, const QString& program, const QStringList& arguments)
    {
        // The program and its arguments are passed as positional parameters, so the shell does not
        // split or interpret them. Since the echo still has to follow, the shell cannot replace
        // itself with the program: it stays the parent and the program is its child, as childOf()
        // needs.
        shell.start("/bin/sh", QStringList{"-c", "\"$0\" \"$@\"; echo \"exit status $?\" >&2", program} + arguments);
    }

    // Finds the process number of the program the shell has started, through Linux's /proc. It
    // tries up to 500 times 10 ms apart, about five seconds, because the shell needs a moment to
    // start it. Returns 0 if no child appears; callers must check that, since kill() with 0 would
    // send the signal to the test's own process group.
    static pid_t childOf(const QProcess& shell)
    {
        const qint64 pid = shell.processId();
        for (int i = 0; i < 500 && pid > 0; ++i) {
            // arg() replaces both places of "%1" with the one number: the main thread of a process
            // has the process's own number.
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
            if (children.open(QIODevice::ReadOnly)) {
                const QByteArray text = children.readAll().trimmed();
                if (!text.isEmpty())
                    return pid_t(text.split(' ').first().toLongLong());
            }
            QTest::qWait(10);
        }
        return 0;
    }

    // Reads the number from the line that startUnderShell() has the shell add. The pattern is tied
    // to the end of the text, so the program's own messages cannot match. -1 means the line is
    // missing, for example when the shell itself was killed.
    static int shellStatus(const QString& err)
    {
        const QRegularExpressionMatch match = QRegularExpression("exit status (\\d+)\\n$").match(err);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

    void interrupted_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("twice");
        // These are signals that would end a program by default. Handled or not, each has to end
        // up as 128 + N for the shell, but only after the update has stopped where it may.
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU})
            QTest::addRow("%s", strsignal(signalNumber)) << signalNumber << false;
        // Not sent: the reader of the output goes away, as "| head" does.
        QTest::newRow("standard output closed (SIGPIPE)") << int(SIGPIPE) << false;
        QTest::newRow("a second Ctrl-C ends at once") << int(SIGINT) << true;
        QTest::newRow("a second SIGTERM ends at once") << int(SIGTERM) << true;
    }

    // A signal while writing: the first stops the update at the next safe point and says what
    // that leaves; the program then ends as the signal asked (the shell sees 128 + N); the
    // device reads consistently, offers the update again, and a new update completes it. A
    // second signal, sent while an erase runs, ends at once; the first says what it waits for.
    void interrupted()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, twice);
        // The at-once stop is tried where the safe point is far: in the middle of a full-speed
        // erase of the first part.
        QProcess run;
        // At 0.1 the write lasts long enough to be caught and the row is still quick. The rows
        // with a second signal take 1.0, so that waiting for the erase to end would take longer
        // than the limit checked below.
        run.setProcessEnvironment(environment("older", twice ? 1.0 : 0.1));
        // For SIGPIPE the output goes into a pipe whose reader this test closes.
        const QString outputPipe = state->filePath("stdout");
        int reader = -1;
        if (signalNumber == SIGPIPE) {
            QCOMPARE(mkfifo(QFile::encodeName(outputPipe).constData(), 0600), 0);
            // The reader is opened before the program starts. O_NONBLOCK lets this open return
            // without a writer, and the writer's open then does not have to wait either. O_CLOEXEC
            // keeps the read end out of the shell and of pixavonctl: with a copy there, closing it
            // here would not leave the pipe without a reader and no SIGPIPE would come.
            reader = ::open(QFile::encodeName(outputPipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
            run.setStandardOutputFile(outputPipe);
        }
        startUnderShell(run, demoProgram, {"update", "--yes"});
        const pid_t program = childOf(run);
        // Must hold before the signal is sent further down, as childOf() gives 0 when it finds
        // nothing.
        QVERIFY(program > 0);
        QByteArray seen;
        // The rows differ in where the signal strikes: during the erase for a second signal,
        // during the write for a single one.
        const QByteArray step = twice ? ": erase FPGA" : ": write FPGA";
        if (reader >= 0) {
            QElapsedTimer waited;
            waited.start();
            // QProcess does not see output that goes into the named pipe, so waitFor() cannot be
            // used and the pipe is read by hand, with the same three ends: found, timed out, or
            // program gone.
            while (!seen.contains(step) && waited.elapsed() < 60000 && run.state() != QProcess::NotRunning) {
                char bytes[4096];
                const ssize_t count = ::read(reader, bytes, sizeof bytes);
                // Zero means no writer yet and a negative count means nothing to read at the
                // moment; both just wait 20 ms for the next try.
                if (count > 0)
                    seen.append(bytes, int(count));
                else
                    QTest::qWait(20);
            }
            QVERIFY2(seen.contains(step), seen.constData());
        } else {
            QVERIFY2(waitFor(run, seen, [&step](const QByteArray& out) { return out.contains(step); }), seen.constData());
        }
        QElapsedTimer clock;
        clock.start();
        // From here on a write to standard output has no reader. The program notices that at its
        // next output, without a signal sent from here.
        if (reader >= 0)
            ::close(reader);
        else
            ::kill(program, signalNumber);
        if (twice) {
            // The pause gives the program time to take the first signal and print its notice. Two
            // signals of the same kind sent without it could merge into one, since ordinary
            // signals are not queued.
            QTest::qWait(300);
            ::kill(program, signalNumber);
        }
        QVERIFY(run.waitForFinished(30000));
        const QString err = QString::fromUtf8(run.readAllStandardError());
        seen += run.readAllStandardOutput();
        // For SIGINT that is 128 + 2 = 130, for SIGTERM 143. The shell reports such a number when
        // its child was ended by the signal.
        QCOMPARE(shellStatus(err), 128 + signalNumber);
        QVERIFY2(err.startsWith(QString::fromUtf8(kDoNotUnplug)), qPrintable(err));
        const QString notice = signalNumber == SIGPIPE ? "pixavonctl: standard output was closed; stopping the update at the next safe point"
                                                       : "pixavonctl: stopping the update at the next safe point";
        QVERIFY2(err.contains(notice), qPrintable(err));
        // Counted so that a second signal, or another failed write after the pipe was closed, does
        // not repeat the notice.
        QCOMPARE(err.count("stopping the update"), 1);
        if (twice) {
            QVERIFY2(err.contains("pixavonctl: waiting for the erase of FPGA to end ("), qPrintable(err));
            QVERIFY2(err.contains("pixavonctl: ending at once: the part being written is left incomplete"), qPrintable(err));
            // The clock has been running since the first signal, so the 300 ms pause is part of
            // the five seconds.
            QVERIFY2(clock.elapsed() < 5000, "the second signal did not end at once");
        } else {
            QVERIFY2(err.contains(QStringLiteral("pixavonctl: %1: update stopped at a safe point").arg(kFirstSerial)),
                     qPrintable(err));
            QVERIFY2(!seen.contains("stamp CPU"), "a later part was started after the stop");
            QVERIFY2(!seen.contains("updated to release"), seen.constData());
        }

        // What the device holds now reads consistently and offers the update again: never a
        // part that reads as the new version with other bytes.
        QJsonArray devices = listed();
        QCOMPARE(devices.size(), 1);
        QJsonObject device = devices.at(0).toObject();
        QCOMPARE(device.value("state").toString(), QStringLiteral("update available"));
        // Holds for both kinds of stop: whether the erase or the write was cut off, the FPGA must
        // not read as the packaged version, or the update would not be offered again.
        QVERIFY(partOf(device, "FPGA").value("differs").toBool());
        // The CPU part comes second and was never reached, so it still has its old version.
        QCOMPARE(partOf(device, "CPU").value("device").toString(), QStringLiteral("0x570b4da3"));
        // Stopped at a safe point in the write, the part reads a fixed value that is neither the
        // old version nor the new one. After a second signal it is not fixed how far the erase
        // came, so that case is left out.
        if (!twice)
            QCOMPARE(partOf(device, "FPGA").value("device").toString(), QStringLiteral("0x0000ffff"));

        // And a new update takes it from there to the end.
        if (signalNumber != SIGINT && signalNumber != SIGQUIT)
            return;
        // Both SIGINT rows and SIGQUIT get this far; the other rows end above to save time. The
        // update starts from what the stop left, so it also shows that a half-written part is no
        // obstacle.
        const Run again = ctl({"update", "--yes"});
        QVERIFY2(again.status == 0, qPrintable(again.describe()));
        devices = listed();
        device = devices.at(0).toObject();
        QCOMPARE(device.value("state").toString(), QStringLiteral("up to date"));
        QCOMPARE(device.value("release").toString(), QStringLiteral("1.2"));
    }

    // Off a terminal an update is confirmed by --yes only: without it nothing is written and
    // one line says what to pass.
    void updateOffATerminal_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("without --yes") << false;
        QTest::newRow("with --yes") << true;
    }

    void updateOffATerminal()
    {
        QFETCH(bool, yes);
        QProcess run;
        run.setProcessEnvironment(environment("older"));
        run.start(demoProgram, yes ? QStringList{"update", "--yes"} : QStringList{"update"});
        run.write("y\n"); // an answer on a pipe is no confirmation
        // With the end of input closed, a program that does try to read gets the answer and then
        // the end, and cannot hang waiting for more.
        run.closeWriteChannel();
        QVERIFY(run.waitForFinished(120000));
        const QByteArray err = run.readAllStandardError();
        if (yes) {
            QCOMPARE(run.exitCode(), 0);
            QCOMPARE(err, kDoNotUnplug);
        } else {
            QCOMPARE(run.exitCode(), 2);
            // The complete text is compared, so the prompt for a terminal must not appear, and the
            // message itself promises that nothing was written. The listing at the end checks that
            // promise.
            QCOMPARE(err, QByteArray("pixavonctl: standard input is not a terminal: pass --yes to update without being "
                                     "asked; nothing was written\n"));
            QVERIFY(run.readAllStandardOutput().isEmpty());
        }
        QCOMPARE(listed().at(0).toObject().value("release").toString(), yes ? QStringLiteral("1.2") : QStringLiteral("1.1"));
    }

    // The second row is a device that already has the packaged release. Its update has nothing to
    // write but the kept copy, and still has to do that.
    void keptDeviceDataGoesBack_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("stdoutLine");
        QTest::newRow("then the update") << "older" << "updated to release 1.2";
        QTest::newRow("nothing else to write") << "current" << "is up to date (release 1.2)";
    }

    // A device unplugged between the erase and the write of its constants sector left the
    // sector erased and its copy on this computer: the next update writes the copy back before
    // anything else, and so does an update of a device that has nothing else to write.
    void keptDeviceDataGoesBack()
    {
        using OVD::Pixavon::FirmwareUpdate::ConstantsBackup;
        QFETCH(QString, preset);
        QFETCH(QString, stdoutLine);
        // The sector starts at 0x01FF0000 and has 0x10000 bytes, so it ends at 0x02000000. The
        // state folder holds the EEPROM as a plain image, so the address is also the offset in the
        // file.
        constexpr qint64 kConstants = 0x01FF0000;
        constexpr qint64 kSector = 65536;
        QCOMPARE(listed(preset).size(), 1); // lays the device's EEPROM into the state folder
        QFile eeprom(state->filePath(kFirstUuid + ".eeprom0"));
        QVERIFY2(eeprom.open(QIODevice::ReadWrite), qPrintable(eeprom.fileName()));
        QVERIFY(eeprom.seek(kConstants));
        // Taken before the sector is overwritten; it becomes the kept copy and later the measure
        // for what was put back.
        const QByteArray original = eeprom.read(kSector);
        QCOMPARE(original.size(), int(kSector));
        // Reading has moved the position to the end of the sector, so it is set back before
        // writing.
        QVERIFY(eeprom.seek(kConstants));
        QCOMPARE(eeprom.write(QByteArray(int(kSector), char(0xFF))), kSector);
        // Closing writes out what is still buffered, so that the programs started below see the
        // erased sector.
        eeprom.close();

        // The copy is saved by the test's own process, which does not run with the environment
        // made for pixavonctl. The override points it to the folder that pixavonctl derives from
        // XDG_STATE_HOME, host-state in the state folder. The two must stay in step, or the
        // program will find no copy.
        ConstantsBackup::setFolderOverride(QString(state->path() + "/host-state/orvandella-design/pixavon-setup/constants").toStdString());
        ConstantsBackup::Uuid uuid{};
        // Thirty-two hex digits become sixteen bytes, the form in which ConstantsBackup names a
        // device.
        const QByteArray uuidBytes = QByteArray::fromHex(kFirstUuid.toLatin1());
        std::copy(uuidBytes.begin(), uuidBytes.end(), uuid.begin());
        ConstantsBackup::Copy copy;
        copy.eeprom = 0;
        copy.address = uint32_t(kConstants);
        copy.bytes.assign(original.begin(), original.end());
        QVERIFY(ConstantsBackup::save(uuid, copy));
        // Shows that the next program has found the copy saved here, before an update is tried on
        // it.
        QCOMPARE(listed(preset).at(0).toObject().value("keptData").toBool(), true);
        const Run shown = ctl({"info"}, preset);
        QVERIFY2(shown.out.contains("Kept data:     its own data (constants area) is kept on this computer"), qPrintable(shown.describe()));

        const Run run = ctl({"update", "--yes"}, preset);
        QVERIFY2(run.status == 0, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QStringLiteral("pixavonctl: %1: the device's own data (its constants area) was written back")
                                      .arg(kFirstSerial)
                                      .toUtf8()),
                 qPrintable(run.describe()));
        QVERIFY2(run.out.contains(stdoutLine.toUtf8()), qPrintable(run.describe()));
        // The copy is removed once it is back on the device. Left there, it would be reported as
        // kept data in the next list.
        QVERIFY(!ConstantsBackup::exists(uuid));
        ConstantsBackup::setFolderOverride(std::string());

        // The device's own bytes are back; only the release stamp in front is new.
        QVERIFY(eeprom.open(QIODevice::ReadOnly) && eeprom.seek(kConstants));
        const QByteArray now = eeprom.read(kSector);
        // The first eight bytes are left out because the update puts its new release stamp there.
        // The remaining 65528 must be the device's own bytes, not the 0xFF the sector was filled
        // with.
        QCOMPARE(now.mid(8), original.mid(8));
        const QJsonArray devices = listed(preset);
        QCOMPARE(devices.at(0).toObject().value("release").toString(), QStringLiteral("1.2"));
        QCOMPARE(devices.at(0).toObject().value("state").toString(), QStringLiteral("up to date"));
        // The default of true makes a missing key fail as well; the key has to be there and be
        // false.
        QCOMPARE(devices.at(0).toObject().value("keptData").toBool(true), false);
    }

    // A kept copy whose device now holds what no interrupted update leaves (here one byte of
    // the device's own data changed since the copy was made) is not written back by itself:
    // list and info say so, an update refuses before writing anything, and restore-data writes
    // it back only when confirmed.
    void keptDataThatChangedWaitsForTheUser()
    {
        using OVD::Pixavon::FirmwareUpdate::ConstantsBackup;
        constexpr qint64 kConstants = 0x01FF0000;
        constexpr qint64 kSector = 65536;
        QCOMPARE(listed("older").size(), 1);
        QFile eeprom(state->filePath(kFirstUuid + ".eeprom0"));
        QVERIFY2(eeprom.open(QIODevice::ReadWrite), qPrintable(eeprom.fileName()));
        QVERIFY(eeprom.seek(kConstants));
        const QByteArray original = eeprom.read(kSector);
        QByteArray changed = original;
        // Offset 0x300 is 768, past the eight bytes of the release stamp, so the change falls into
        // the device's own data.
        changed[0x300] = char(changed.at(0x300) ^ 0x01);
        QVERIFY(eeprom.seek(kConstants));
        QCOMPARE(eeprom.write(changed), kSector);
        eeprom.close();
        // Opens the file anew at each call, so it shows what other programs have written since. If
        // it cannot be read the result is empty, which never equals the 65536 bytes it is compared
        // with.
        auto sector = [&] {
            QFile file(eeprom.fileName());
            return file.open(QIODevice::ReadOnly) && file.seek(kConstants) ? file.read(kSector) : QByteArray();
        };

        ConstantsBackup::setFolderOverride(QString(state->path() + "/host-state/orvandella-design/pixavon-setup/constants").toStdString());
        ConstantsBackup::Uuid uuid{};
        const QByteArray uuidBytes = QByteArray::fromHex(kFirstUuid.toLatin1());
        std::copy(uuidBytes.begin(), uuidBytes.end(), uuid.begin());
        // The fields are given in order: EEPROM number, address, bytes. The copy holds the sector
        // as it was before the change, so device and copy now differ in one byte.
        QVERIFY(ConstantsBackup::save(uuid, {0, uint32_t(kConstants), std::vector<uint8_t>(original.begin(), original.end())}));

        const QJsonObject device = listed("older").at(0).toObject();
        QCOMPARE(device.value("keptData").toBool(), true);
        QVERIFY2(device.value("keptDataFix").toString().contains("restore-data"), qPrintable(device.value("keptDataFix").toString()));
        const Run shown = ctl({"info"}, "older");
        QVERIFY2(shown.out.contains("cannot explain"), qPrintable(shown.describe()));

        const Run update = ctl({"update", "--yes"}, "older");
        // Status 1 and an unchanged sector: the refusal comes before the update touches the
        // device's data, and the message names the command that settles the matter.
        QVERIFY2(update.status == 1 && update.err.contains("restore-data"), qPrintable(update.describe()));
        QVERIFY(sector() == changed);

        const Run unconfirmed = ctl({"restore-data"}, "older");
        // Not on a terminal the command cannot ask, so it needs --yes, as update does. Sector and
        // copy both have to survive the refusal, or the user's choice would already be lost.
        QVERIFY2(unconfirmed.status == 2 && unconfirmed.err.contains("--yes"), qPrintable(unconfirmed.describe()));
        QVERIFY(sector() == changed);
        QVERIFY(ConstantsBackup::exists(uuid));

        const Run restore = ctl({"restore-data", "--yes"}, "older");
        QVERIFY2(restore.status == 0, qPrintable(restore.describe()));
        const QByteArray now = sector();
        // Compared from byte 8 on, past the release stamp. The byte changed at 0x300 lies in that
        // range and must have its old value again.
        QCOMPARE(now.mid(8), original.mid(8));
        QVERIFY(!ConstantsBackup::exists(uuid));
        ConstantsBackup::setFolderOverride(std::string());
        const Run again = ctl({"restore-data", "--yes"}, "older");
        // Nothing to restore is no failure: the second call ends with 0 and says there is no copy,
        // so a script may run it twice.
        QVERIFY2(again.status == 0 && again.out.contains("no copy"), qPrintable(again.describe()));
    }

    // Unplugged while writing: a failed update that says so.
    void unpluggedWhileWriting()
    {
        // The pipe has to exist before the program starts, since its path is handed over in the
        // environment. It lies in the state folder and is removed with it.
        const QString pipe = state->filePath("control");
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QProcessEnvironment env = environment("older", 0.1);
        env.insert("PIXAVON_SIMULATOR_CONTROL", pipe);
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(demoProgram, {"update", "--yes", "--json"});
        QByteArray seen;
        // The text is searched as it is written, without a space after the colon, so it depends on
        // the compact form of the JSON lines.
        QVERIFY2(waitFor(run, seen, [](const QByteArray& out) { return out.contains("\"phase\":\"write\""); }), seen.constData());
        QFile control(pipe);
        // Opening a named pipe for writing waits until some process has it open for reading, so
        // this comes after the program was started. Unbuffered, the command leaves with the write
        // itself.
        QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        control.write("unplug 0\n");
        QVERIFY(run.waitForFinished(30000));
        QCOMPARE(run.exitCode(), 1);
        seen += run.readAllStandardOutput();
        const QString err = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("pixavonctl: %1: update failed: unplugged").arg(kFirstSerial)), qPrintable(err));
        QString problem;
        const QList<QJsonObject> events = jsonLines(seen, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The stream ends properly even though the device is gone: the last event is still an
        // outcome, with a word of its own for this case.
        QCOMPARE(events.last().value("outcome").toString(), QStringLiteral("unplugged"));
    }

    // On a terminal: one line, redrawn in place, with the step, the percentage, the speed and
    // the time left; a new line only once the update is over.
    void terminalProgressLine_data()
    {
        // The whole line needs at least 62 columns, so 61 is the widest terminal on which
        // something must be left out.
        QTest::addColumn<int>("columns");
        QTest::newRow("80 columns") << 80;
        QTest::newRow("narrower than the whole line (61)") << 61;
        QTest::newRow("40 columns") << 40;
    }

    // On a terminal one line is redrawn in place, and always fits the terminal's width (a line
    // that wraps would be redrawn below itself): fields are left out rather than wrapped.
    void terminalProgressLine()
    {
        QFETCH(int, columns);
        PseudoTerminal terminal;
        QVERIFY(terminal.isOpen());
        // Set before the program is started, because the width decides which fields it shows.
        QVERIFY(terminal.setColumns(columns));
        QProcess run;
        run.setProcessEnvironment(environment("older", 0.1));
        // Standard output alone goes to the terminal. Standard error stays a pipe, so its warning
        // not to unplug the device does not get between the lines counted below.
        run.setStandardOutputFile(terminal.slavePath());
        run.start(demoProgram, {"update", "--yes"});
        QVERIFY(run.waitForStarted());
        terminal.drainUntilFinished(run);
        QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());
        QByteArray& screen = terminal.screen;

        // The terminal turns each line feed into a carriage return and a line feed.
        screen.replace("\r\n", "\n");
        const QList<QByteArray> lines = screen.split('\n');
        // The heading, the progress line with its redraws, the result, and the empty piece after
        // the last line feed. A progress line that was ended too early would make a fifth.
        QVERIFY2(lines.size() == 4 && lines.at(3).isEmpty(), screen.constData());
        QVERIFY(lines.at(0).startsWith("Updating Pixavon " + kFirstSerial.toUtf8() + " from release 1.1 to 1.2"));
        QCOMPARE(lines.at(2), QByteArray("Pixavon " + kFirstSerial.toUtf8() + " updated to release 1.2 (FPGA, CPU)."));
        // Each redraw returns to the start of the line with a carriage return, so the pieces
        // between them are the successive states of the one line.
        const QList<QByteArray> redraws = lines.at(1).split('\r');
        QVERIFY2(redraws.size() > 10, lines.at(1).constData());
        QSet<QByteArray> steps;
        int lastPercent = 0;
        // Step and part are padded to a fixed width, "write " to six characters and "CPU  " to
        // five, so the fields do not jump when the step changes. Speed and time may be "-" and
        // "-:--" while nothing is known yet. The closing escape sequence clears what a longer line
        // before it has left.
        const QRegularExpression pattern("^" + kFirstSerial + "  (erase |write |verify|stamp ) (FPGA |CPU  ) +(\\d+)%  +"
                                         "(-|[0-9.]+ [kM]B/s)  (-:--|\\d+:\\d\\d) left\\x1b\\[K$");
        for (const QByteArray& redraw : redraws) {
            if (redraw.isEmpty())
                continue;
            // ESC, '[' and 'K' are three bytes that take no room on the screen. What remains must
            // be shorter than the width: at 40 columns at most 39 characters, which leaves the
            // last column free so that the terminal does not wrap.
            QVERIFY2(redraw.size() - 3 < columns, redraw.constData()); // without the clearing "ESC[K"
            if (columns < 62)
                continue; // what is left out depends on the width
            const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(redraw));
            QVERIFY2(match.hasMatch(), redraw.constData());
            steps << (match.captured(1).trimmed() + " " + match.captured(2).trimmed()).toUtf8();
            const int percent = match.captured(3).toInt();
            // Equal values are allowed here, unlike in the JSON events, because the line is also
            // redrawn for a new speed or time at the same percentage.
            QVERIFY(percent >= lastPercent);
            lastPercent = percent;
        }
        if (columns < 62)
            return;
        QCOMPARE(lastPercent, 100);
        QVERIFY(steps.contains("write FPGA") && steps.contains("write CPU") && steps.contains("erase FPGA"));
        QVERIFY(lines.at(1).contains(" MB/s") || lines.at(1).contains(" kB/s"));
    }

    // Ctrl-C on a terminal where standard output and error share the screen: the notice starts
    // a line of its own instead of running on from the progress line.
    void interruptedOnATerminal()
    {
        PseudoTerminal terminal;
        QVERIFY(terminal.isOpen());
        // Started directly and not under a shell, since QProcess itself can tell a death by signal
        // from an ordinary exit.
        QProcess run;
        run.setProcessEnvironment(environment("older", 0.1));
        run.setStandardOutputFile(terminal.slavePath());
        // Both streams go to the same terminal, as for a user. The order in which they appear on
        // it is what this case is about.
        run.setStandardErrorFile(terminal.slavePath());
        run.start(demoProgram, {"update", "--yes"});
        QVERIFY(run.waitForStarted());
        QByteArray& screen = terminal.screen;
        QElapsedTimer clock;
        clock.start();
        // The two spaces in "write  FPGA" come from the padding of the step to six characters plus
        // the one between the fields. waitForFinished serves as a pause of 50 ms that ends early
        // if the program does.
        while (!screen.contains("write  FPGA") && run.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
            run.waitForFinished(50);
            terminal.drain();
        }
        ::kill(pid_t(run.processId()), SIGINT);
        terminal.drainUntilFinished(run);
        // Ended as Ctrl-C asked, once the write had stopped where it may.
        QCOMPARE(run.exitStatus(), QProcess::CrashExit);
        screen.replace("\r\n", "\n");
        // The escape sequence ends the last redraw; the line feed directly after it shows that the
        // program left the progress line before printing the notice. The last 600 bytes are enough
        // for a failure message.
        QVERIFY2(screen.contains("left\x1b[K\npixavonctl: stopping the update at the next safe point"), screen.right(600).constData());
        QVERIFY2(screen.contains("\npixavonctl: " + kFirstSerial.toUtf8() + ": update stopped at a safe point"), screen.right(600).constData());
    }

    void confirmation_data()
    {
        // An empty answer counts as no, as the capital N in the prompt says. Declining ends with
        // status 1, not with the 2 of a run that could not ask.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::newRow("declined") << QByteArray("n\n") << 1;
        QTest::newRow("no answer") << QByteArray("\n") << 1;
        QTest::newRow("accepted") << QByteArray("yes\n") << 0;
    }

    // Asked on a terminal (standard input), unless --yes; nothing is written unless accepted.
    void confirmation()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
        QProcess run;
        run.setProcessEnvironment(environment("older"));
        // Standard input alone is the terminal, and that is enough for the question to be asked.
        // Standard output and error stay pipes that QProcess reads.
        run.setStandardInputFile(QString::fromLocal8Bit(ptsname(master)));
        run.start(demoProgram, {"update"});
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        // The prompt does not end in a line feed and comes on standard error, so it is looked for
        // there by its last characters. The answer is written only after it has appeared.
        while (!seen.contains("[y/N] ") && clock.elapsed() < 30000 && run.state() != QProcess::NotRunning) {
            run.waitForReadyRead(100);
            seen += run.readAllStandardError();
        }
        QVERIFY2(seen.contains(QStringLiteral("Update Pixavon %1 (release 1.1, FPGA, CPU) to release 1.2?").arg(kFirstSerial).toUtf8()),
                 seen.constData());
        // Writing to the master is like typing at the terminal; the line feed in the answer is the
        // Enter key that hands the line to the program.
        QCOMPARE(::write(master, answer.constData(), size_t(answer.size())), ssize_t(answer.size()));
        // The master stays open until the program has ended. Closing it earlier would hang up the
        // terminal and end the program for another reason than the answer.
        QVERIFY(run.waitForFinished(60000));
        ::close(master);
        QCOMPARE(run.exitCode(), status);
        seen += run.readAllStandardError();
        if (status != 0)
            QVERIFY2(seen.contains("not confirmed; nothing was written"), seen.constData());
        QCOMPARE(listed().at(0).toObject().value("release").toString(), status == 0 ? QStringLiteral("1.2") : QStringLiteral("1.1"));
    }

    void watchSeesPlugAndUnplug_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }

    void watchSeesPlugAndUnplug()
    {
        QFETCH(bool, json);
        const QString pipe = state->filePath("control");
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Starts with nothing attached, so the lines that appear come from the commands sent
        // through the pipe.
        QProcessEnvironment env = environment("none");
        env.insert("PIXAVON_SIMULATOR_CONTROL", pipe);
        QProcess watch;
        watch.setProcessEnvironment(env);
        watch.start(demoProgram, json ? QStringList{"watch", "--json"} : QStringList{"watch"});
        QVERIFY(watch.waitForStarted());
        QFile control(pipe);
        // Waits here until the watching program has opened its end of the pipe, so the first
        // command cannot be lost.
        QVERIFY(control.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QByteArray seen;
        control.write("plug 0\n");
        // Each command waits for its line before the next one is sent. Sent together, the changes
        // might be noticed in one go and their order would not be certain.
        QVERIFY2(waitFor(watch, seen, [](const QByteArray& out) { return out.count('\n') >= 1; }), seen.constData());
        control.write("plug 1\n");
        QVERIFY2(waitFor(watch, seen, [](const QByteArray& out) { return out.count('\n') >= 2; }), seen.constData());
        control.write("unplug 0\n");
        QVERIFY2(waitFor(watch, seen, [](const QByteArray& out) { return out.count('\n') >= 3; }), seen.constData());
        ::kill(pid_t(watch.processId()), SIGINT);
        QVERIFY(watch.waitForFinished(10000));
        // For watch an interrupt is the normal way to end, so the status is 0, while an update
        // ends as killed by the signal.
        QCOMPARE(watch.exitCode(), 0);
        seen += watch.readAllStandardOutput();
        QVERIFY2(watch.readAllStandardError().isEmpty(), "watch wrote errors");

        const QList<QByteArray> lines = seen.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        if (json) {
            QString problem;
            const QList<QJsonObject> events = jsonLines(seen, &problem);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(events.at(0).value("event").toString(), QStringLiteral("arrived"));
            QCOMPARE(events.at(0).value("serial").toString(), kFirstSerial);
            QCOMPARE(events.at(0).value("state").toString(), QStringLiteral("update available"));
            QCOMPARE(events.at(1).value("event").toString(), QStringLiteral("arrived"));
            QCOMPARE(events.at(1).value("serial").toString(), kSecondSerial);
            QCOMPARE(events.at(2).value("event").toString(), QStringLiteral("removed"));
            QCOMPARE(events.at(2).value("serial").toString(), kFirstSerial);
            // When it is removed the device can no longer be asked, yet the event has the same
            // serial, UUID and location as on arrival, so a reader can match the two.
            QCOMPARE(events.at(2).value("uuid").toString(), kFirstUuid);
            QCOMPARE(events.at(2).value("location").toString(), events.at(0).value("location").toString());
        } else {
            QVERIFY2(lines.at(0).startsWith("arrived   " + kFirstSerial.toUtf8() + "  20-"), lines.at(0).constData());
            QVERIFY2(lines.at(0).endsWith("Pixavon  release 1.1  update available"), lines.at(0).constData());
            QVERIFY(lines.at(1).startsWith("arrived   " + kSecondSerial.toUtf8()));
            QVERIFY2(lines.at(2).startsWith("removed   " + kFirstSerial.toUtf8() + "  20-"), lines.at(2).constData());
        }
    }

    // Every option of every command's help is in the man page, and the exit statuses too.
    void manPageCoversTheHelp()
    {
        QFile page(qEnvironmentVariable("PIXAVON_SOURCE_DIR") + "/tools/pixavonctl/pixavonctl.1.in");
        QVERIFY(page.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(page.readAll());
        // The page's source writes a hyphen as "\\-". Turned back into a plain one, the options
        // can be searched for as the help prints them.
        text.replace("\\-", "-");
        QVERIFY(text.startsWith(".TH PIXAVONCTL 1"));
        // The commands are listed by hand; a further one is checked only if it is added here.
        for (const QString command : {"list", "info", "update", "watch"}) {
            const Run help = ctl({command, "--help"});
            QCOMPARE(help.status, 0);
            // Takes long options and single letters. The word boundary after the letter keeps a
            // hyphenated word such as "read-back" from being taken for an option "-b".
            const QRegularExpression option("(--[a-z-]+|-[a-zA-Z])\\b");
            auto matches = option.globalMatch(QString::fromUtf8(help.out));
            while (matches.hasNext()) {
                const QString name = matches.next().captured(1);
                QVERIFY2(text.contains(name), qPrintable(command + ": " + name));
            }
            QVERIFY2(text.contains(".B pixavonctl " + command), qPrintable(command));
        }
        const Run help = ctl({"--help"});
        // Statuses 0 to 6 must each start a line in the help, indented by two spaces, and have an
        // entry in bold in the page. A new status needs the upper limit raised here.
        for (int status = 0; status <= 6; ++status) {
            QVERIFY(help.out.contains(QByteArray("\n  ") + QByteArray::number(status) + "  "));
            QVERIFY(text.contains(QStringLiteral(".B %1\n").arg(status)));
        }
    }

    void completion_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("commands") << QStringList{"u"} << QStringList{"update"};
        QTest::newRow("options of update") << QStringList{"update", "--n"} << QStringList{"--no-verify"};
        // The order is checked as well: the script has to offer the options in just this sequence.
        QTest::newRow("options of list") << QStringList{"list", "-"} << QStringList{"--json", "--quiet", "--help"};
        QTest::newRow("attached devices") << QStringList{"info", "0122788413"} << QStringList{kSecondSerial};
        QTest::newRow("help topics") << QStringList{"help", "w"} << QStringList{"watch"};
    }

    // The completion script, sourced into a bash, for the words typed so far.
    void completion()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);
        const QString script = qEnvironmentVariable("PIXAVON_SOURCE_DIR") + "/tools/pixavonctl/pixavonctl.bash";
        // The first word on a command line is the program itself, so it is the first element of
        // COMP_WORDS. Paths and words are put in single quotes and must not contain one.
        QStringList quoted = {"'" + demoProgram + "'"};
        for (const QString& word : words)
            quoted << "'" + word + "'";
        // COMP_CWORD is the index of the word being completed, which with the program at 0 equals
        // the number of typed words: for "update --n" the array has three elements and the index
        // is 2. If nothing is offered printf prints one empty line, which is dropped when the
        // output is split.
        const QString program = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _pixavonctl; "
                                               "printf '%s\\n' \"${COMPREPLY[@]}\"")
                                    .arg(script, quoted.join(' '))
                                    .arg(words.size());
        QProcess bash;
        // Two devices are attached for the shell and whatever it starts, so a serial can be
        // completed; "0122788413" fits the second one alone.
        bash.setProcessEnvironment(environment("two"));
        // The two options keep the user's own bash settings out, which might define completions or
        // print something.
        bash.start("bash", {"--norc", "--noprofile", "-c", program});
        QVERIFY(bash.waitForFinished(60000));
        QVERIFY2(bash.exitCode() == 0, bash.readAllStandardError().constData());
        const QStringList offered = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(offered, expected);
    }

    // cmake --install lays pixavonctl into the bundle, links it into the prefix's bin, and puts
    // the man page and the completion where man and bash look.
    void installed()
    {
        QTemporaryDir destination;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // DESTDIR makes the install step put the folder in front of its absolute paths, so nothing
        // outside the temporary folder is written and no special rights are needed.
        env.insert("DESTDIR", destination.path());
        QProcess install;
        install.setProcessEnvironment(env);
        install.start(qEnvironmentVariable("CMAKE_COMMAND"), {"--install", qEnvironmentVariable("PIXAVON_BUILD_DIR")});
        QVERIFY(install.waitForFinished(300000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
        const QString root = destination.path() + qEnvironmentVariable("PIXAVON_INSTALL_ROOT");
        const QString prefix = destination.path() + qEnvironmentVariable("PIXAVON_INSTALL_PREFIX") + "/";
        const QFileInfo link(prefix + qEnvironmentVariable("PIXAVON_INSTALL_BINDIR") + "/pixavonctl");
        QVERIFY2(link.isSymLink(), qPrintable(link.filePath()));
        // The link holds the final path, without DESTDIR in front, because it has to be right once
        // the tree is in its real place. Inside the temporary folder it does not lead to the copy
        // just installed, so the program is started below by its path in the bundle.
        QCOMPARE(link.symLinkTarget(), qEnvironmentVariable("PIXAVON_INSTALL_ROOT") + "/bin/pixavonctl");
        QVERIFY(QFileInfo(prefix + qEnvironmentVariable("PIXAVON_INSTALL_MANDIR") + "/man1/pixavonctl.1").isFile());
        QVERIFY(QFileInfo(prefix + qEnvironmentVariable("PIXAVON_INSTALL_DATADIR") + "/bash-completion/completions/pixavonctl").isFile());
        QProcess version;
        // Running the installed file shows that it starts from its new place, with whatever it
        // needs at run time, and not just that it was copied.
        version.start(root + "/bin/pixavonctl", {"--version"});
        QVERIFY(version.waitForFinished(30000));
        QVERIFY(version.readAllStandardOutput().startsWith("pixavonctl (Pixavon Setup) "));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display while qWait and
// QProcess still have the event handling they need.
QTEST_GUILESS_MAIN(tst_Pixavonctl)
#include "tst_pixavonctl.moc"
