/*
 * Runs the coordinator against the rig's avahi-daemon and measures two things: open descriptors
 * across daemon restarts, and the longest gap in the event loop while the daemon is suspended.
 * Both tests wait for a first arrival, so the browse is known to work before the daemon is
 * disturbed.
 */
#include "bonjourdiscovery.h"
#include "bonjourinfo.h"
#include "rig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

// The coordinator while the client's avahi-daemon stops answering (stopped, not gone): the
// program's event loop must go on running.
class TestBonjourDiscoveryStuck : public QObject
{
    Q_OBJECT

private slots:
    void restartsLeaveNoDescriptors();
    void stuckDaemonDoesNotFreezeTheLoop();
};

namespace {
// System is needed because links to sockets and pipes have no file behind them and would be left
// out. The listing's own descriptor is counted each time, so it cancels out in a comparison.
int descriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}
} // namespace

void TestBonjourDiscoveryStuck::restartsLeaveNoDescriptors()
{
    REQUIRE_RIG();
    Rig::ClientDaemon daemon;
    BonjourDiscovery discovery;
    QSignalSpy arrived(&discovery, &BonjourDiscovery::deviceArrived);
    discovery.start();
    QTRY_VERIFY_WITH_TIMEOUT(arrived.count() >= 1, 10000);
    // The daemon started here holds pipes of the test's own: count from after the first restart.
    int before = -1;
    for (int round = 0; round < 4; ++round) {
        QVERIFY(daemon.stop(round % 2 == 1));
        QTRY_VERIFY_WITH_TIMEOUT(!discovery.isAvailable(), 5000);
        QVERIFY(daemon.start());
        const int want = arrived.count() + 1;
        QTRY_VERIFY_WITH_TIMEOUT(arrived.count() >= want, 20000);
        QTest::qWait(2 * BonjourDiscovery::kPollIntervalMs);
        if (before < 0)
            before = descriptors();
    }
    // Three restarts lie between the two counts, so one descriptor left open per restart would
    // show as 3 more.
    QCOMPARE(descriptors(), before);
}

void TestBonjourDiscoveryStuck::stuckDaemonDoesNotFreezeTheLoop()
{
    REQUIRE_RIG();
    BonjourDiscovery discovery;
    QSignalSpy arrived(&discovery, &BonjourDiscovery::deviceArrived);
    discovery.start();
    QTRY_VERIFY_WITH_TIMEOUT(arrived.count() >= 1, 10000);
    QFile file(qEnvironmentVariable("NETRIG_CLIENT_AVAHI_PID"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    // Text that is not a number gives 0, and kill() with 0 would stop the test's own process
    // group.
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    // Over three polls, the longest time the loop did not come round.
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longest = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] {
        // restart() returns the time since the last tick, about 10 ms when the loop runs freely.
        longest = qMax(longest, sinceTick.restart());
    });
    tick.start(10);
    while (clock.elapsed() < 3 * BonjourDiscovery::kPollIntervalMs + 500)
        QTest::qWait(10);
    ::kill(pid, SIGCONT);
    qInfo("longest stall of the event loop: %lld ms", longest);
    // The daemon is resumed before this check because a failing check returns from the test at
    // once.
    QVERIFY2(longest < 1000, qPrintable(QStringLiteral("event loop stalled %1 ms").arg(longest)));
}

QTEST_GUILESS_MAIN(TestBonjourDiscoveryStuck)
#include "tst_bonjourdiscovery_stuck.moc"
