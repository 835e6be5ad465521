#include "bonjourdiscovery.h"
#include "bonjourinfo.h"
#include "rig.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// The coordinator's lines on standard error about the daemon: gone, and back.
int g_goneLines = 0;
int g_backLines = 0;
QtMessageHandler g_previous = nullptr;

void countLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("not reachable")))
        ++g_goneLines;
    else if (message.contains(QLatin1String("is back")))
        ++g_backLines;
    g_previous(type, context, message);
}

int countFor(const QSignalSpy& spy, const QString& name)
{
    int n = 0;
    for (const QList<QVariant>& call : spy)
        n += call.at(0).value<BonjourInfo>().deviceName() == name ? 1 : 0;
    return n;
}

QStringList avahiText()
{
    return {"class=Lumenfold", "name=Lumenfold A1", "unique id=A-0001"};
}
} // namespace

// The coordinator while the client's own avahi-daemon comes and goes, and while the client loses
// one of the protocols a device is announced on. One scenario, in order.
class TestBonjourDiscoveryDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void daemonAbsentAtStartThenStarted();
    void daemonKilledAndRestarted();
    void lostProtocolKeepsTheDevice();

private:
    Rig::ClientDaemon daemon;
    std::unique_ptr<Rig::Publisher> publisher;
    std::unique_ptr<BonjourDiscovery> discovery;
    std::unique_ptr<QSignalSpy> arrived;
    std::unique_ptr<QSignalSpy> removed;
    std::unique_ptr<QSignalSpy> availability;
};

void TestBonjourDiscoveryDaemon::initTestCase()
{
    REQUIRE_RIG();
    g_previous = qInstallMessageHandler(countLines);
    publisher = std::make_unique<Rig::Publisher>(QStringLiteral("Avahi Unit"), avahiText());
    QVERIFY(publisher->waitEstablished());
}

void TestBonjourDiscoveryDaemon::daemonAbsentAtStartThenStarted()
{
    QVERIFY(daemon.stop());
    discovery = std::make_unique<BonjourDiscovery>();
    arrived = std::make_unique<QSignalSpy>(discovery.get(), &BonjourDiscovery::deviceArrived);
    removed = std::make_unique<QSignalSpy>(discovery.get(), &BonjourDiscovery::deviceRemoved);
    availability = std::make_unique<QSignalSpy>(discovery.get(), &BonjourDiscovery::availabilityChanged);
    discovery->start();
    QVERIFY(!discovery->isAvailable());
    QCOMPARE(g_goneLines, 1);
    // Several retries fail meanwhile: still one line.
    QTest::qWait(3 * BonjourDiscovery::kFirstRetryMs + 200);
    QCOMPARE(g_goneLines, 1);
    QCOMPARE(arrived->count(), 0);

    QVERIFY(daemon.start());
    QTRY_VERIFY_WITH_TIMEOUT(countFor(*arrived, Rig::zeroconfName()) == 1 && countFor(*arrived, "Avahi Unit") == 1,
                             BonjourDiscovery::kLongestRetryMs + 10000);
    QVERIFY(discovery->isAvailable());
    QCOMPARE(g_backLines, 1);
    QCOMPARE(g_goneLines, 1);
    QCOMPARE(availability->count(), 2);
    QCOMPARE(availability->at(0).at(0).toBool(), false);
    QCOMPARE(availability->at(1).at(0).toBool(), true);
}

void TestBonjourDiscoveryDaemon::daemonKilledAndRestarted()
{
    // Killed: nothing says the devices left, but they go with the daemon that reported them.
    QVERIFY(daemon.stop(true));
    QTRY_VERIFY_WITH_TIMEOUT(countFor(*removed, Rig::zeroconfName()) == 1 && countFor(*removed, "Avahi Unit") == 1,
                             5000);
    QCOMPARE(discovery->entryCount(), 0);
    QVERIFY(!discovery->isAvailable());
    QCOMPARE(g_goneLines, 2);

    // The avahi unit leaves while the daemon is away; the zeroconf unit stays.
    publisher->stop();
    QVERIFY(daemon.start());
    QTRY_COMPARE_WITH_TIMEOUT(countFor(*arrived, Rig::zeroconfName()), 2, BonjourDiscovery::kLongestRetryMs + 10000);
    QCOMPARE(g_backLines, 2);
    QTest::qWait(3000);
    QCOMPARE(countFor(*arrived, "Avahi Unit"), 1);
    QCOMPARE(discovery->entryCount(), 1);
}

void TestBonjourDiscoveryDaemon::lostProtocolKeepsTheDevice()
{
    // The avahi host announces over IPv4 and IPv6; the client then loses IPv6.
    publisher = std::make_unique<Rig::Publisher>(QStringLiteral("Avahi Unit"), avahiText());
    QVERIFY(publisher->waitEstablished());
    QTRY_COMPARE_WITH_TIMEOUT(countFor(*arrived, "Avahi Unit"), 2, 10000);
    // Both protocols reported before the one is taken away.
    QTest::qWait(1500);
    const int removedBefore = removed->count();
    QVERIFY(Rig::setClientSysctl(QStringLiteral("net.ipv6.conf.eth0.disable_ipv6"), QStringLiteral("1")));
    QTest::qWait(3000);
    QCOMPARE(removed->count(), removedBefore);
    QCOMPARE(discovery->entryCount(), 2);

    // Withdrawn on the protocol that remains: now it goes.
    publisher->stop();
    QTRY_COMPARE_WITH_TIMEOUT(countFor(*removed, "Avahi Unit"), 2, 10000);
    QCOMPARE(discovery->entryCount(), 1);
}

QTEST_GUILESS_MAIN(TestBonjourDiscoveryDaemon)
#include "tst_bonjourdiscovery_daemon.moc"
