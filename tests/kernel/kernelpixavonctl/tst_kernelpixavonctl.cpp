// pixavonctl as a user runs it, through a real kernel: the demo bundle's program with its demo
// package, the plug-in's libusb backend, Debian's kernel in the kernel rig's virtual machine and
// its systemd-udevd. A full update ends with the EEPROM a device made with the new release
// holds, byte for byte; an unplug at any of a table of points of an update is reported as a
// failure or leaves a complete device, never a success over a half-written one; a user without
// access to the device node gets "not accessible" from the kernel's own refusal, and the udev
// rule with a group gives that group's members access.

#include "demofirmware.h"
#include "rigclient.h"
#include "simulatorpresets.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace DF = OVD::Pixavon::DemoFirmware;

namespace {

constexpr uint16_t kApplication = 0x5EE6;
constexpr uid_t kNobody = 65534;
constexpr int kRunTimeoutMs = 300000;

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The vendor requests the unplug table counts (the device's bRequest values).
enum Request : uint8_t {
    BeginSession = 0x31,
    EndSession = 0x32,
    EraseProgress = 0x38,
    StartWrite = 0x39,
    StartRead = 0x3A,
    FinishRead = 0x3B,
    ReadRegisters = 0x53,
};

} // namespace

class tst_KernelPixavonctl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void notAccessibleWithoutAccess();
    void groupRuleGivesAccess();
    void fullUpdate();
    void unplugDuringUpdate_data();
    void unplugDuringUpdate();
    void updateAfterAnInterruptedOne();

private:
    // pixavonctl, as root or (with a group list) as the user nobody.
    Run ctl(const QStringList& arguments, const QList<gid_t>* nobodyGroups = nullptr);
    // The device unplugged, its EEPROM back on release 1.1, its request log cleared, plugged in.
    bool freshDevice();
    // The simulator's EEPROM is what a device made with release 1.2 holds.
    bool deviceIsComplete(QString* difference);
    int count(uint8_t code);

    RigClient rig;
    QString program;
    QString work;
    std::vector<uint8_t> expected;
    std::map<uint8_t, int> updateRequests;
    qulonglong updateBulkBytes = 0;
    int reportedFailures = 0;
    int completeSuccesses = 0;
};

void tst_KernelPixavonctl::initTestCase()
{
    QVERIFY2(rig.isOpen(), "not in the kernel rig (tests/kernel/rig/kernelrig.py runs this program)");
    program = qEnvironmentVariable("PIXAVON_BUILD_DIR") + QStringLiteral("/demo-bundle/bin/pixavonctl");
    QVERIFY2(QFile::exists(program), qPrintable(program));
    expected = DF::makeEeprom(DF::Generation::Current, OVD::Sim::SimulatorPresets::presetUuid(0));
    // A home and runtime folder of nobody's own, off the build folder.
    work = QStringLiteral("/tmp/kernelpixavonctl");
    for (const char* sub : {"", "/home", "/runtime", "/state"}) {
        const QString folder = work + QLatin1String(sub);
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
    QVERIFY(RigClient::waitForDevice(kApplication, true));
}

void tst_KernelPixavonctl::cleanupTestCase()
{
    qInfo("unplug table: %d reported failures, %d successes with a complete device", reportedFailures,
          completeSuccesses);
}

Run tst_KernelPixavonctl::ctl(const QStringList& arguments, const QList<gid_t>* nobodyGroups)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PIXAVON_SIMULATOR"));
    QString command = program;
    QStringList args = arguments;
    if (nobodyGroups) {
        env.insert(QStringLiteral("HOME"), work + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), work + QStringLiteral("/state"));
        QStringList groups;
        for (gid_t gid : *nobodyGroups)
            groups << QString::number(gid);
        args = QStringList{QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody)};
        args << (groups.isEmpty() ? QStringLiteral("--clear-groups") : QStringLiteral("--groups=") + groups.join(','));
        args << QStringLiteral("--") << program << arguments;
        command = QStringLiteral("setpriv");
    }
    process.setProcessEnvironment(env);
    process.start(command, args);
    Run run;
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "pixavonctl did not end";
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode();
    return run;
}

bool tst_KernelPixavonctl::freshDevice()
{
    return rig.ok(QStringLiteral("unplug 0")) && RigClient::waitForDevice(kApplication, false) &&
           rig.ok(QStringLiteral("reset 0 older")) && rig.ok(QStringLiteral("plug 0")) &&
           RigClient::waitForDevice(kApplication, true);
}

bool tst_KernelPixavonctl::deviceIsComplete(QString* difference)
{
    // pixavon-usbredir writes it on the host, into the run's folder that the guest shares.
    const QString path = qEnvironmentVariable("KERNELRIG_RUN") + QStringLiteral("/eeprom");
    const QString answer = rig.command(QStringLiteral("dump 0 ") + path);
    QFile file(path);
    if (answer != QLatin1String("ok") || !file.open(QIODevice::ReadOnly)) {
        *difference = QStringLiteral("no dump: ") + answer;
        return false;
    }
    const QByteArray eeprom = file.readAll();
    if (size_t(eeprom.size()) != expected.size()) {
        *difference = QStringLiteral("%1 bytes").arg(eeprom.size());
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(eeprom.constData());
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), bytes);
    if (mismatch.first == expected.end())
        return true;
    *difference = QStringLiteral("differs at 0x%1").arg(mismatch.first - expected.begin(), 0, 16);
    return false;
}

int tst_KernelPixavonctl::count(uint8_t code)
{
    const QString answer = rig.command(QStringLiteral("count 0 %1").arg(code, 0, 16));
    return answer.startsWith(QLatin1String("ok ")) ? answer.mid(3).toInt() : -1;
}

// Without a rule the kernel's device node is root's (udev's default mode 0664): nobody may read
// the descriptors but not open the device for transfers, and the kernel's EACCES is what
// pixavonctl reports.
void tst_KernelPixavonctl::notAccessibleWithoutAccess()
{
    const QString node = RigClient::deviceNode(kApplication);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(node).constData(), &status), 0);
    QCOMPARE(status.st_uid, uid_t(0));
    QCOMPARE(status.st_mode & 0777, mode_t(0664));

    const QList<gid_t> none;
    const Run list = ctl({QStringLiteral("list"), QStringLiteral("--json")}, &none);
    QCOMPARE(list.status, 0);
    const QJsonArray devices = QJsonDocument::fromJson(list.out).array();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].toObject().value(QStringLiteral("state")).toString(), QStringLiteral("not accessible"));

    const Run update = ctl({QStringLiteral("update"), QStringLiteral("--yes")}, &none);
    QCOMPARE(update.status, 4);
    QVERIFY2(update.err.contains("not accessible: install the udev rule"), update.err.constData());
}

// The shipped rule with a group added: udev gives the node to the group, and a member of it
// (not root, not at a seat) may use the device.
void tst_KernelPixavonctl::groupRuleGivesAccess()
{
    const group* plugdev = ::getgrnam("plugdev");
    QVERIFY2(plugdev, "no group plugdev");
    QFile shipped(qEnvironmentVariable("PIXAVON_SOURCE_DIR") + QStringLiteral("/resources/linux/70-pixavon.rules"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray variant;
    for (const QByteArray& line : shipped.readAll().split('\n')) {
        if (line.startsWith("SUBSYSTEM"))
            variant += line + ", GROUP=\"plugdev\", MODE=\"0660\"";
        else
            variant += line;
        variant += '\n';
    }
    const QString rule = RigClient::rulesFolder() + QStringLiteral("/70-pixavon.rules");
    QFile file(rule);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(variant);
    file.close();
    auto apply = [] {
        return RigClient::udevadm({QStringLiteral("control"), QStringLiteral("--reload")}) == 0 &&
               RigClient::udevadm({QStringLiteral("trigger"), QStringLiteral("--action=add"),
                                   QStringLiteral("--subsystem-match=usb")}) == 0 &&
               RigClient::udevadm({QStringLiteral("settle")}) == 0;
    };
    QVERIFY(apply());

    const QString node = RigClient::deviceNode(kApplication);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(node).constData(), &status), 0);
    QCOMPARE(status.st_gid, plugdev->gr_gid);
    QCOMPARE(status.st_mode & 0777, mode_t(0660));
    const QList<gid_t> member{plugdev->gr_gid};
    const Run list = ctl({QStringLiteral("list"), QStringLiteral("--json")}, &member);
    QCOMPARE(list.status, 0);
    const QJsonArray devices = QJsonDocument::fromJson(list.out).array();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].toObject().value(QStringLiteral("state")).toString(), QStringLiteral("update available"));
    const QList<gid_t> none;
    const Run outsider = ctl({QStringLiteral("list"), QStringLiteral("--json")}, &none);
    QCOMPARE(QJsonDocument::fromJson(outsider.out).array()[0].toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("not accessible"));

    QVERIFY(QFile::remove(rule));
    QVERIFY(apply());
}

// The demo package onto a device on release 1.1: afterwards the device holds, byte for byte,
// what a device made with release 1.2 holds (the images with its serial patched in, the
// stamp). The update's requests are counted for the unplug table.
void tst_KernelPixavonctl::fullUpdate()
{
    QVERIFY(freshDevice());
    QElapsedTimer timer;
    timer.start();
    const Run update = ctl({QStringLiteral("update"), QStringLiteral("--yes")});
    const qint64 ms = timer.elapsed();
    QVERIFY2(update.status == 0, update.err.constData());
    QVERIFY2(update.out.contains("updated to release 1.2"), update.out.constData());
    qInfo("full update through the kernel: %lld ms", ms);
    QString difference;
    QVERIFY2(deviceIsComplete(&difference), qPrintable(difference));

    for (uint8_t code : {BeginSession, EndSession, EraseProgress, StartWrite, StartRead, FinishRead,
                         ReadRegisters})
        updateRequests[code] = count(code);
    const QString bytes = rig.command(QStringLiteral("bulk-bytes 0"));
    QVERIFY(bytes.startsWith(QLatin1String("ok ")));
    updateBulkBytes = bytes.mid(3).toULongLong();
    QVERIFY(updateBulkBytes > 0);

    // Seen again, the device is up to date.
    QVERIFY(RigClient::waitForDevice(kApplication, true));
    const Run list = ctl({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(QJsonDocument::fromJson(list.out).array()[0].toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("up to date"));
}

void tst_KernelPixavonctl::unplugDuringUpdate_data()
{
    // A vendor request (its first, middle or last time in a full update) or a share of the bulk
    // bytes that a full update moves.
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("at");
    QTest::newRow("first session begins") << int(BeginSession) << 0.0;
    QTest::newRow("erase progress, midway") << int(EraseProgress) << 0.5;
    QTest::newRow("first write") << int(StartWrite) << 0.0;
    QTest::newRow("last write") << int(StartWrite) << 1.0;
    QTest::newRow("first read-back") << int(StartRead) << 0.0;
    QTest::newRow("last read-back ends") << int(FinishRead) << 1.0;
    QTest::newRow("last session ends") << int(EndSession) << 1.0;
    QTest::newRow("last mailbox read") << int(ReadRegisters) << 1.0;
    QTest::newRow("half the bulk bytes") << 0 << 0.5;
    QTest::newRow("all but the last bulk bytes") << 0 << 0.999;
}

// Every run ends in a reported failure or in a success with a complete device.
void tst_KernelPixavonctl::unplugDuringUpdate()
{
    QFETCH(int, code);
    QFETCH(double, at);
    QVERIFY2(updateBulkBytes > 0, "the full update did not run");
    QVERIFY(freshDevice());
    if (code) {
        const int total = updateRequests[uint8_t(code)];
        QVERIFY2(total > 0, "a full update makes no such request");
        const int nth = std::max(1, int(total * at + 0.5));
        QVERIFY(rig.ok(QStringLiteral("unplug-at 0 %1 %2").arg(code, 0, 16).arg(nth)));
    } else {
        QVERIFY(rig.ok(QStringLiteral("unplug-after-bytes 0 %1").arg(qulonglong(updateBulkBytes * at))));
    }
    const Run update = ctl({QStringLiteral("update"), QStringLiteral("--yes")});
    QVERIFY2(update.status >= 0 && update.status < 128, update.err.constData());
    if (update.status == 0) {
        QString difference;
        QVERIFY2(deviceIsComplete(&difference), qPrintable(QStringLiteral("success reported, but the EEPROM ") +
                                                           difference));
        ++completeSuccesses;
    } else {
        QVERIFY2(!update.err.trimmed().isEmpty(), "a failure without a word");
        ++reportedFailures;
    }
    qInfo("exit status %d: %s", update.status, update.err.trimmed().split('\n').last().constData());
}

// A device whose update was cut short half way through its writes, plugged in again: the
// update completes.
void tst_KernelPixavonctl::updateAfterAnInterruptedOne()
{
    QVERIFY(freshDevice());
    QVERIFY(rig.ok(QStringLiteral("unplug-at 0 %1 %2").arg(int(StartWrite), 0, 16).arg(std::max(1, updateRequests[StartWrite] / 2))));
    const Run interrupted = ctl({QStringLiteral("update"), QStringLiteral("--yes")});
    QVERIFY(interrupted.status != 0);

    QVERIFY(rig.ok(QStringLiteral("plug 0")));
    QVERIFY(RigClient::waitForDevice(kApplication, true));
    const Run update = ctl({QStringLiteral("update"), QStringLiteral("--yes")});
    QVERIFY2(update.status == 0, update.err.constData());
    QString difference;
    QVERIFY2(deviceIsComplete(&difference), qPrintable(difference));
}

QTEST_GUILESS_MAIN(tst_KernelPixavonctl)
#include "tst_kernelpixavonctl.moc"
