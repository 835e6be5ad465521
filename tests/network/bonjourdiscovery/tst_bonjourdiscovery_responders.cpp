#include "bonjourdiscovery.h"
#include "bonjourinfo.h"
#include "rig.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
QStringList avahiText(const QString& release)
{
    return {"class=Lumenfold", "name=Lumenfold A1", "internal version=1.0.4", "release version=" + release,
            "unique id=A-0001"};
}

int countFor(const QSignalSpy& spy, const QString& name)
{
    int n = 0;
    for (const QList<QVariant>& call : spy)
        n += call.at(0).value<BonjourInfo>().deviceName() == name ? 1 : 0;
    return n;
}

BonjourInfo lastFor(const QSignalSpy& spy, const QString& name)
{
    for (int i = spy.count() - 1; i >= 0; --i) {
        const BonjourInfo info = spy.at(i).at(0).value<BonjourInfo>();
        if (info.deviceName() == name)
            return info;
    }
    return BonjourInfo();
}
} // namespace

// The real coordinator in the rig: an avahi-daemon on the client side, one service published
// with avahi-publish on another host, one by python3-zeroconf on a third. One scenario, in order:
// both found, the zeroconf one changes its TXT record, the avahi publisher stops.
class TestBonjourDiscoveryResponders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void findsBothRespondersOncePerName();
    void changedTextWithinOnePollInterval();
    void removedWhenThePublisherStops();

private:
    std::unique_ptr<Rig::Publisher> publisher;
    std::unique_ptr<BonjourDiscovery> discovery;
    std::unique_ptr<QSignalSpy> arrived;
    std::unique_ptr<QSignalSpy> updated;
    std::unique_ptr<QSignalSpy> removed;
};

void TestBonjourDiscoveryResponders::initTestCase()
{
    REQUIRE_RIG();
    publisher = std::make_unique<Rig::Publisher>(QStringLiteral("Avahi Unit"), avahiText("1.0"));
    QVERIFY(publisher->waitEstablished());
    discovery = std::make_unique<BonjourDiscovery>();
    arrived = std::make_unique<QSignalSpy>(discovery.get(), &BonjourDiscovery::deviceArrived);
    updated = std::make_unique<QSignalSpy>(discovery.get(), &BonjourDiscovery::deviceUpdated);
    removed = std::make_unique<QSignalSpy>(discovery.get(), &BonjourDiscovery::deviceRemoved);
    discovery->start();
    discovery->start();
}

void TestBonjourDiscoveryResponders::findsBothRespondersOncePerName()
{
    QTRY_VERIFY_WITH_TIMEOUT(countFor(*arrived, "Avahi Unit") && countFor(*arrived, Rig::zeroconfName()), 10000);
    // Each service is reported twice by the browse here (IPv4 and IPv6 for avahi) and every
    // device is asked again every poll: still one arrival and one entry per name.
    QTest::qWait(BonjourDiscovery::kPollIntervalMs + 500);
    QCOMPARE(countFor(*arrived, "Avahi Unit"), 1);
    QCOMPARE(countFor(*arrived, Rig::zeroconfName()), 1);
    QCOMPARE(discovery->entryCount(), 2);
    QCOMPARE(updated->count(), 0);
    QVERIFY(discovery->pendingQueryCount() <= 2);

    const BonjourInfo avahi = lastFor(*arrived, "Avahi Unit");
    QCOMPARE(avahi.device.type, std::string("_orvandella._tcp."));
    QCOMPARE(avahi.device.domain, std::string("local."));
    QVERIFY(avahi.ipAddress.isEmpty());
    QCOMPARE(avahi.familyName(), QStringLiteral("Lumenfold"));
    QCOMPARE(avahi.modelName(), QStringLiteral("Lumenfold A1"));
    QCOMPARE(avahi.firmwareVersions(), QStringLiteral("1.0.4"));
    QCOMPARE(avahi.releaseVersion(), QStringLiteral("1.0"));
    QCOMPARE(avahi.uniqueId(), QStringLiteral("A-0001"));
    const BonjourInfo zeroconf = lastFor(*arrived, Rig::zeroconfName());
    QCOMPARE(zeroconf.modelName(), QStringLiteral("Lumenfold Z2"));
    QCOMPARE(zeroconf.releaseVersion(), QStringLiteral("2.1"));
    QCOMPARE(zeroconf.uniqueId(), QStringLiteral("Z-0042"));
}

void TestBonjourDiscoveryResponders::changedTextWithinOnePollInterval()
{
    // The zeroconf responder announces a new TXT record for the same service, which stays
    // published. (A republish with avahi-publish withdraws the service first: whether the
    // client's cache keeps it until the new publication arrives depends on timing, so it may
    // show as a removal and a new arrival.)
    QVERIFY(Rig::changeZeroconfText());
    QElapsedTimer sinceChange;
    sinceChange.start();
    const QString name = Rig::zeroconfName();
    QTRY_VERIFY_WITH_TIMEOUT(countFor(*updated, name) >= 1, 2 * BonjourDiscovery::kPollIntervalMs + 1000);
    qInfo("update seen %lld ms after the change", sinceChange.elapsed());
    QCOMPARE(lastFor(*updated, name).releaseVersion(), QStringLiteral("2.2"));
    QCOMPARE(lastFor(*updated, name).uniqueId(), QStringLiteral("Z-0042"));
    QCOMPARE(countFor(*removed, name), 0);
    QCOMPARE(countFor(*arrived, name), 1);
    QCOMPARE(countFor(*updated, "Avahi Unit"), 0);
}

void TestBonjourDiscoveryResponders::removedWhenThePublisherStops()
{
    publisher->stop();
    QTRY_COMPARE_WITH_TIMEOUT(countFor(*removed, "Avahi Unit"), 1, 10000);
    QCOMPARE(lastFor(*removed, "Avahi Unit").releaseVersion(), QStringLiteral("1.0"));
    QCOMPARE(discovery->entryCount(), 1);
    QCOMPARE(countFor(*removed, Rig::zeroconfName()), 0);
}

QTEST_GUILESS_MAIN(TestBonjourDiscoveryResponders)
#include "tst_bonjourdiscovery_responders.moc"
