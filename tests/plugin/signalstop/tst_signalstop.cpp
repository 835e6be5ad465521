// Signals that arrive while a device is written, against SetupUtility's start-up (the probe:
// the real application object, window, loader and plug-in) and the real pixavonctl, both over
// the simulated Pixavon and the logind mock: the write stops at its next safe point, the program
// ends with the status the signal gives, the device is complete or offered again, the
// single-instance socket and marker are gone, and the inhibitor lock was held while writing and
// is released at every end.

#include "appdefaults.h"
#include "logindmock.h"
#include "singleapplication.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

class TestSignalStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void windowStopsAtSafePoint_data();
    void windowStopsAtSafePoint();
    void pixavonctlHoldsTheInhibitor();

private:
    QProcessEnvironment environment() const;
    // What pixavonctl reads of the simulated device now (its JSON list entry).
    QJsonObject deviceState();
    static bool waitForLine(QProcess& process, const QByteArray& line, QByteArray& seen, int timeoutMs = 60000);

    LogindMock logind;
    QString logindProblem;
    std::unique_ptr<QTemporaryDir> state;
};

void TestSignalStop::initTestCase()
{
    logindProblem = logind.start();
    if (!logindProblem.isEmpty())
        QFAIL(qPrintable(logindProblem));
}

void TestSignalStop::init()
{
    state = std::make_unique<QTemporaryDir>();
    QVERIFY(state->isValid());
    QVERIFY(QDir(state->path()).mkpath("run"));
    QFile::setPermissions(state->filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QProcessEnvironment TestSignalStop::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PIXAVON_SIMULATOR", "older");
    env.insert("PIXAVON_SIMULATOR_STATE", state->path());
    env.insert("PIXAVON_SIMULATOR_TIMING", "0.1");
    env.remove("PIXAVON_SIMULATOR_CONTROL");
    env.insert("XDG_RUNTIME_DIR", state->filePath("run"));
    env.insert("XDG_STATE_HOME", state->filePath("host-state"));
    env.insert("HOME", state->path());
    return env;
}

QJsonObject TestSignalStop::deviceState()
{
    QProcess list;
    list.setProcessEnvironment(environment());
    list.start(qEnvironmentVariable("PIXAVONCTL"), {"list", "--json"});
    if (!list.waitForFinished(60000) || list.exitCode() != 0)
        return QJsonObject();
    const QJsonArray devices = QJsonDocument::fromJson(list.readAllStandardOutput()).array();
    return devices.size() == 1 ? devices.at(0).toObject() : QJsonObject();
}

bool TestSignalStop::waitForLine(QProcess& process, const QByteArray& line, QByteArray& seen, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(line) && clock.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(50);
        seen += process.readAllStandardOutput();
    }
    return seen.contains(line);
}

void TestSignalStop::windowStopsAtSafePoint_data()
{
    QTest::addColumn<int>("signalNumber");
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU})
        QTest::addRow("%s", strsignal(signalNumber)) << signalNumber;
}

void TestSignalStop::windowStopsAtSafePoint()
{
    QFETCH(int, signalNumber);
    QProcess window;
    window.setProcessEnvironment(environment());
    window.setProcessChannelMode(QProcess::SeparateChannels);
    window.start(qEnvironmentVariable("SIGNAL_STOP_PROBE"), QStringList());
    QByteArray seen;
    QVERIFY2(waitForLine(window, "writing\n", seen), qPrintable(seen + window.readAllStandardError()));

    // Held while writing, with the write's reason.
    const QList<LogindMock::Inhibitor> held = logind.inhibitors();
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.first().what, QStringLiteral("sleep:shutdown:idle"));
    QCOMPARE(held.first().why, QStringLiteral("Updating Pixavon firmware"));

    const pid_t windowPid = pid_t(window.processId());
    ::kill(windowPid, signalNumber);
    QVERIFY(window.waitForFinished(60000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), signalNumber);
    QVERIFY2(logind.waitForCount(0), "the inhibitor lock outlived the program");

    // The single-instance socket and marker went with it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(state->filePath("run")));
    AppDefaults::loadResources();
    const QString channel = SingleApplication::channelPath(QString::fromLatin1(kAppUuid) + AppDefaults::s_appName);
    QVERIFY(!channel.isEmpty());
    QVERIFY2(!QFile::exists(channel), qPrintable(channel));
    const QByteArray markerFile = QFile::encodeName(channel + ".marker");
    if (QFile::exists(QString::fromLocal8Bit(markerFile))) {
        // A segment under the same System V key may be another program's (keys are short).
        const key_t key = ::ftok(markerFile.constData(), 'Q');
        const int id = key == key_t(-1) ? -1 : ::shmget(key, 0, 0);
        shmid_ds info{};
        QVERIFY2(id == -1 || ::shmctl(id, IPC_STAT, &info) != 0 || info.shm_cpid != windowPid,
                 "the marker segment is still there");
    }

    // The device is whole or offered again: stopped at a safe point, the part being written reads
    // as not updated, and a new update completes it.
    const QJsonObject device = deviceState();
    QCOMPARE(device.value("state").toString(), QStringLiteral("update available"));
    if (signalNumber != SIGTERM)
        return;
    QProcess again;
    again.setProcessEnvironment(environment());
    again.start(qEnvironmentVariable("PIXAVONCTL"), {"update", "--yes"});
    QVERIFY(again.waitForFinished(120000));
    QVERIFY2(again.exitCode() == 0, again.readAllStandardError().constData());
    QCOMPARE(deviceState().value("state").toString(), QStringLiteral("up to date"));
}

// pixavonctl takes the same inhibitor lock for its writes and lets it go at every end: after a
// complete update and after a stop by a signal.
void TestSignalStop::pixavonctlHoldsTheInhibitor()
{
    for (const bool stopped : {true, false}) {
        QProcess ctl;
        ctl.setProcessEnvironment(environment());
        ctl.start(qEnvironmentVariable("PIXAVONCTL"), {"update", "--yes"});
        QByteArray seen;
        QVERIFY2(waitForLine(ctl, ": write FPGA", seen), qPrintable(seen + ctl.readAllStandardError()));
        const QList<LogindMock::Inhibitor> held = logind.inhibitors();
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().why, QStringLiteral("Updating Pixavon firmware"));
        if (stopped)
            ::kill(pid_t(ctl.processId()), SIGTERM);
        QVERIFY(ctl.waitForFinished(120000));
        if (stopped)
            QCOMPARE(ctl.exitStatus(), QProcess::CrashExit); // ended by the signal, as it asked
        else
            QCOMPARE(ctl.exitCode(), 0);
        QVERIFY2(logind.waitForCount(0), "the inhibitor lock outlived pixavonctl");
    }
    QCOMPARE(deviceState().value("state").toString(), QStringLiteral("up to date"));
}

QTEST_MAIN(TestSignalStop)
#include "tst_signalstop.moc"
