#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// Starts the probe program (a real SingleApplication) several times and watches what each copy
// does: the first runs, later copies of the same key knock and exit 0, other keys run beside it.
class TestSingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void secondCopyKnocksAndExits();
    void otherProductRunsBeside();
    void fatalSignalsExitWithTheirNumber_data();
    void fatalSignalsExitWithTheirNumber();
    void staleMarkerAfterKillIsTakenOver();
    void otherUserIsNeitherBlockedNorReached();

private:
    static QString probe() { return QString::fromLocal8Bit(qgetenv("INSTANCE_PROBE")); }
    static QString freshKey() { return QStringLiteral("3F9A61C20D7E4B58A6E1C94F02B7D835Test ") + QUuid::createUuid().toString(QUuid::Id128); }
    // Starts a copy and waits until it says it runs (or has exited).
    static bool startRunning(QProcess& process, const QString& key, const QString& program = QString(),
                             const QStringList& prefix = {});
};

bool TestSingleApplication::startRunning(QProcess& process, const QString& key, const QString& program,
                                         const QStringList& prefix)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program.isEmpty() ? probe() : program, prefix + QStringList{key});
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        if (process.canReadLine() || process.waitForReadyRead(200)) {
            if (process.readLine().trimmed() == "running")
                return true;
        }
        if (process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

void TestSingleApplication::secondCopyKnocksAndExits()
{
    const QString key = freshKey();
    QProcess first;
    QVERIFY(startRunning(first, key));

    QProcess second;
    second.start(probe(), {key});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(!second.readAllStandardOutput().contains("running"), "the second copy must not run");

    // The first copy was knocked (and the probe then quits on its own).
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(first.readAllStandardOutput().contains("knocked"));
}

void TestSingleApplication::otherProductRunsBeside()
{
    QProcess first, other;
    QVERIFY(startRunning(first, freshKey()));
    QVERIFY2(startRunning(other, freshKey()), "a copy under another key must run");
    first.terminate();
    other.terminate();
    first.waitForFinished();
    other.waitForFinished();
}

void TestSingleApplication::fatalSignalsExitWithTheirNumber_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSingleApplication::fatalSignalsExitWithTheirNumber()
{
    QFETCH(int, signal);
    const QString key = freshKey();
    QProcess first;
    QVERIFY(startRunning(first, key));
    ::kill(pid_t(first.processId()), signal);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), signal);

    // The marker was released: the next copy runs instead of being redirected.
    QProcess next;
    QVERIFY2(startRunning(next, key), "the next start must not be redirected");
    next.terminate();
    next.waitForFinished();
}

void TestSingleApplication::staleMarkerAfterKillIsTakenOver()
{
    const QString key = freshKey();
    QProcess crashed;
    QVERIFY(startRunning(crashed, key));
    crashed.kill(); // SIGKILL: nothing is released
    QVERIFY(crashed.waitForFinished(10000));

    QProcess heir;
    QVERIFY2(startRunning(heir, key), "a left-over marker must not block the next copy");
    QProcess later;
    later.start(probe(), {key});
    QVERIFY(later.waitForFinished(10000));
    QCOMPARE(later.exitCode(), 0);
    QVERIFY(heir.waitForFinished(10000));
    QVERIFY(heir.readAllStandardOutput().contains("knocked"));
}

void TestSingleApplication::otherUserIsNeitherBlockedNorReached()
{
    if (::geteuid() != 0)
        QSKIP("needs root to start a copy as another user");
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    if (runuser.isEmpty())
        QSKIP("runuser is not installed");
    QProcess check;
    check.start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                          QStringLiteral("test"), QStringLiteral("-x"), probe()});
    check.waitForFinished();
    if (check.exitCode() != 0)
        QSKIP("the probe is not executable by user nobody here");

    const QString key = freshKey();
    QProcess mine;
    QVERIFY(startRunning(mine, key));
    QProcess theirs;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    theirs.setProcessEnvironment(env);
    QVERIFY2(startRunning(theirs, key, runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), probe()}),
             "another user's copy must run beside ours");
    QVERIFY(!mine.waitForReadyRead(300));
    QVERIFY2(!mine.readAllStandardOutput().contains("knocked"), "another user's copy must not reach ours");
    theirs.terminate(); // runuser passes SIGTERM on to the copy it started
    mine.terminate();
    theirs.waitForFinished();
    mine.waitForFinished();
}

QTEST_GUILESS_MAIN(TestSingleApplication)
#include "tst_singleapplication.moc"
