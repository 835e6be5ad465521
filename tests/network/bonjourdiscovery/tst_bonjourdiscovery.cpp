/*
 * Checks how the coordinator turns browse results and TXT answers into entries and signals, and
 * how it behaves when nothing can be started. Each test gets a fresh coordinator, calls slots on
 * its private object, then reads entry counts and signal spies. The entry tests run no event loop
 * between calls and checks, so the signals have to be emitted inside the slot calls. The last two
 * tests use start() and the platform objects themselves.
 */
#include "bonjourdiscovery.h"
#include "bonjourdiscovery_p.h"
#include "bonjourhostnamelookup.h"
#include "bonjourquery.h"
#include "bonjourresolver.h"

#include <QSignalSpy>
#include <QtTest>

// The coordinator with no DNS-SD daemon reachable: every platform operation fails at once, so
// the browse finds nothing and each TXT query fails to start. Browse and TXT results are fed to
// the private slots the platform objects would call.
class TestBonjourDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sameNameTwiceMakesOneEntry();
    void textAnswersArriveUpdateOrNothing_data();
    void textAnswersArriveUpdateOrNothing();
    void lostBeforeFirstAnswer();
    void answerAfterLossIsDropped();
    void emptyFirstAnswerStillArrives();
    void queriesThatFailToStartAreNotKept();
    void startTwiceIsOneStart();
    void objectsFailAtOnceWithoutDaemon();

private:
    void feed(const QByteArray& name, const QList<QByteArray>& strings);

    std::unique_ptr<BonjourDiscovery> discovery;
    // Not owned: it points at a child object of discovery and is valid only until discovery is
    // replaced.
    BonjourDiscoveryPrivate* d = nullptr;
};

namespace {
BonjourDevice device(const QByteArray& name)
{
    return BonjourDevice(name.toStdString(), "_orvandella._tcp.", "local.");
}
} // namespace

// Qt Test runs this before each test function and each data row, so no entry carries over.
// Assigning the new coordinator destroys the previous one, so d must be looked up again.
void TestBonjourDiscovery::init()
{
    discovery = std::make_unique<BonjourDiscovery>();
    d = discovery->findChild<BonjourDiscoveryPrivate*>();
    QVERIFY(d);
}

// Packs the strings as a TXT record, each after a byte holding its length, and delivers it as a
// successful query. "class=L" becomes the byte 7 and seven characters, 8 bytes in all. A string
// may have at most 255 bytes, or its length would not fit.
void TestBonjourDiscovery::feed(const QByteArray& name, const QList<QByteArray>& strings)
{
    QByteArray data;
    for (const QByteArray& s : strings)
        data.append(char(s.size())).append(s);
    d->bonjourQuerySuccess(device(name), uint16_t(data.size()), data.constData());
}

void TestBonjourDiscovery::sameNameTwiceMakesOneEntry()
{
    QSignalSpy arrived(discovery.get(), &BonjourDiscovery::deviceArrived);
    d->bonjourServiceFound(device("Unit"));
    // The same name on the other protocol, or under another type or domain.
    d->bonjourServiceFound(device("Unit"));
    d->bonjourServiceFound(BonjourDevice("Unit", "_other._tcp.", "example."));
    // Entries are keyed by name alone, so three reports that differ in type and domain leave one
    // entry.
    QCOMPARE(discovery->entryCount(), 1);
    feed("Unit", {"class=Lumenfold"});
    QCOMPARE(arrived.count(), 1);
    const BonjourInfo info = arrived.at(0).at(0).value<BonjourInfo>();
    QCOMPARE(info.familyName(), QStringLiteral("Lumenfold"));
    QVERIFY(info.announced);
}

// Each row is the second TXT answer, following a first of class=L and release version=1. Answers
// are merged into the stored pairs: a changed or new key gives one update, while a missing key
// gives none and keeps its value.
void TestBonjourDiscovery::textAnswersArriveUpdateOrNothing_data()
{
    QTest::addColumn<QList<QByteArray>>("second");
    QTest::addColumn<int>("updates");
    QTest::addColumn<QString>("release");
    QTest::newRow("same pairs") << QList<QByteArray>{"class=L", "release version=1"} << 0 << "1";
    QTest::newRow("changed value") << QList<QByteArray>{"class=L", "release version=2"} << 1 << "2";
    QTest::newRow("new key") << QList<QByteArray>{"class=L", "release version=1", "extra=x"} << 1 << "1";
    QTest::newRow("key missing keeps old value") << QList<QByteArray>{"class=L"} << 0 << "1";
    // Both earlier keys are missing here; the one update comes from the new key, and the release
    // version it carries is still 1.
    QTest::newRow("flag without value is a change") << QList<QByteArray>{"flag"} << 1 << "1";
}

void TestBonjourDiscovery::textAnswersArriveUpdateOrNothing()
{
    QFETCH(QList<QByteArray>, second);
    QFETCH(int, updates);
    QFETCH(QString, release);
    QSignalSpy arrived(discovery.get(), &BonjourDiscovery::deviceArrived);
    QSignalSpy updated(discovery.get(), &BonjourDiscovery::deviceUpdated);
    d->bonjourServiceFound(device("Unit"));
    feed("Unit", {"class=L", "release version=1"});
    feed("Unit", second);
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(updated.count(), updates);
    // Rows without an update leave the spy empty, and at(0) would then be out of range.
    if (updates)
        QCOMPARE(updated.at(0).at(0).value<BonjourInfo>().releaseVersion(), release);
}

void TestBonjourDiscovery::lostBeforeFirstAnswer()
{
    QSignalSpy arrived(discovery.get(), &BonjourDiscovery::deviceArrived);
    QSignalSpy removed(discovery.get(), &BonjourDiscovery::deviceRemoved);
    d->bonjourServiceFound(device("Shy"));
    d->bonjourServiceLost(device("Shy"));
    QCOMPARE(arrived.count(), 0);
    // The removal is emitted even for a device that never arrived; the announced flag lets a
    // receiver tell the two cases apart.
    QCOMPARE(removed.count(), 1);
    const BonjourInfo info = removed.at(0).at(0).value<BonjourInfo>();
    QCOMPARE(info.deviceName(), QStringLiteral("Shy"));
    QVERIFY(!info.announced);
    QCOMPARE(discovery->entryCount(), 0);
    // A second loss, or the loss of a name never seen, does nothing.
    d->bonjourServiceLost(device("Shy"));
    d->bonjourServiceLost(device("Stranger"));
    QCOMPARE(removed.count(), 1);
}

void TestBonjourDiscovery::answerAfterLossIsDropped()
{
    QSignalSpy arrived(discovery.get(), &BonjourDiscovery::deviceArrived);
    QSignalSpy updated(discovery.get(), &BonjourDiscovery::deviceUpdated);
    d->bonjourServiceFound(device("Gone"));
    d->bonjourServiceLost(device("Gone"));
    feed("Gone", {"class=L"});
    QCOMPARE(arrived.count() + updated.count(), 0);
    // Found again: a new entry, announced again on its first answer.
    d->bonjourServiceFound(device("Gone"));
    feed("Gone", {"class=L"});
    QCOMPARE(arrived.count(), 1);
}

void TestBonjourDiscovery::emptyFirstAnswerStillArrives()
{
    QSignalSpy arrived(discovery.get(), &BonjourDiscovery::deviceArrived);
    d->bonjourServiceFound(device("Bare"));
    // The length 0 comes with a null pointer, so the data must not be read. An empty record still
    // counts as the first answer.
    d->bonjourQuerySuccess(device("Bare"), 0, nullptr);
    QCOMPARE(arrived.count(), 1);
    QVERIFY(arrived.at(0).at(0).value<BonjourInfo>().textRecords.isEmpty());
}

void TestBonjourDiscovery::queriesThatFailToStartAreNotKept()
{
    // No daemon: each query fails to start and is deleted at once, however often the poll asks.
    d->bonjourServiceFound(device("A"));
    d->bonjourServiceFound(device("B"));
    // The poll slot is called directly, so five rounds need no waiting. A failed query does not
    // cost a device its entry.
    for (int i = 0; i < 5; ++i)
        d->bonjourQueryPoll();
    QCOMPARE(discovery->pendingQueryCount(), 0);
    QCOMPARE(discovery->entryCount(), 2);
}

void TestBonjourDiscovery::startTwiceIsOneStart()
{
    QSignalSpy arrived(discovery.get(), &BonjourDiscovery::deviceArrived);
    discovery->start();
    discovery->start();
    // Polling runs although the browse failed; the retry timer is there to try the browse again.
    QCOMPARE(d->pollTimer.interval(), BonjourDiscovery::kPollIntervalMs);
    QVERIFY(d->pollTimer.isActive());
    // The browse could not start: nothing is found, nothing is shown.
    QVERIFY(!d->browser);
    QVERIFY(!discovery->isAvailable());
    QVERIFY(d->retryTimer.isActive());
    QCOMPARE(arrived.count(), 0);
}

void TestBonjourDiscovery::objectsFailAtOnceWithoutDaemon()
{
    const BonjourDevice unit = device("Unit");
    BonjourBrowser browser;
    BonjourQuery query;
    BonjourResolver resolver;
    BonjourHostnameLookup lookup;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!browser.browse("_orvandella._tcp"));
    QVERIFY(!query.query(unit));
    QVERIFY(!resolver.resolve(unit));
    QVERIFY(!lookup.lookupIPAddress(QStringLiteral("k"), QStringLiteral("unit.local")));
    // One limit of two seconds covers all four calls together, so none may wait long for a daemon.
    QVERIFY(timer.elapsed() < 2000);
    QVERIFY(!browser.isRunning() && !query.isRunning() && !resolver.isRunning() && !lookup.isRunning());
    // A failed start leaves the object idle: it may be started again.
    QVERIFY(!browser.browse("_orvandella._tcp"));
}

QTEST_GUILESS_MAIN(TestBonjourDiscovery)
#include "tst_bonjourdiscovery.moc"
