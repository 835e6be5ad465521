/*
 * Runs BonjourInfoQuery against two real mDNS responders and one address where nothing answers.
 * initTestCase publishes the Avahi service and keeps it up for the whole run, while the zeroconf
 * service comes from the rig. Both rows then pass through the same checks, so differences in how
 * the responders lay out their replies must not show in the resulting record.
 */
#include "bonjourinfo.h"
#include "bonjourinfoquery.h"
#include "rig.h"

#include <QSignalSpy>
#include <QtTest>

using TextMap = QMap<QString, QString>;

// The query by address against responders that no one here wrote: avahi-daemon (answers in the
// answer section only) and python3-zeroconf (one answer, additional records in changing order).
class TestBonjourInfoQueryResponders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void realResponders_data();
    void realResponders();
    void addressWithoutResponderNeverSignals();

private:
    // Held by the test object so that the service stays published until the last test function has
    // run.
    std::unique_ptr<Rig::Publisher> publisher;
};

void TestBonjourInfoQueryResponders::initTestCase()
{
    // Stands in initTestCase because Qt Test runs no test function once this one has failed or
    // skipped.
    REQUIRE_RIG();
    publisher = std::make_unique<Rig::Publisher>(
        QStringLiteral("Avahi Unit"),
        QStringList{"class=Lumenfold", "name=Lumenfold A1", "internal version=1.0.4", "release version=1.0",
                    "unique id=A-0001"});
    // The Avahi row relies on a service that is already established.
    QVERIFY(publisher->waitEstablished());
}

void TestBonjourInfoQueryResponders::realResponders_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<TextMap>("text");
    QTest::newRow("avahi-daemon") << Rig::avahiAddress() << "Avahi Unit"
                                  << TextMap{{"class", "Lumenfold"},
                                             {"name", "Lumenfold A1"},
                                             {"internal version", "1.0.4"},
                                             {"release version", "1.0"},
                                             {"unique id", "A-0001"}};
    QTest::newRow("python3-zeroconf") << Rig::zeroconfAddress() << Rig::zeroconfName()
                                      << TextMap{{"class", "Lumenfold"},
                                                 {"name", "Lumenfold Z2"},
                                                 {"internal version", "7.3.1"},
                                                 {"release version", "2.1"},
                                                 {"unique id", "Z-0042"}};
}

void TestBonjourInfoQueryResponders::realResponders()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    // The alias is needed here: the comma in QMap<QString, QString> would split the macro's
    // argument.
    QFETCH(TextMap, text);

    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    QVERIFY(query.sendInfoQuery(QHostAddress(address)));
    // A responder may still be probing its name at first; the query asks again every 2 s.
    QVERIFY(spy.wait(3 * BonjourInfoQuery::kRetryIntervalMs));
    // The wait of three intervals, 6000 ms at 2 s each, leaves room for the questions at about 0,
    // 2 and 4 s.
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    const BonjourInfo& info = query.getBonjourInfo();
    QCOMPARE(info.deviceName(), name);
    QCOMPARE(info.device.type, std::string("_orvandella._tcp."));
    QCOMPARE(info.device.domain, std::string("local."));
    QCOMPARE(info.ipAddress, address);
    // Compares whole maps, so a surplus key fails as surely as a missing one.
    QCOMPARE(info.textRecords, text);
}

void TestBonjourInfoQueryResponders::addressWithoutResponderNeverSignals()
{
    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    // Sending succeeds even though nobody answers; UDP gives no sign of delivery at this point.
    QVERIFY(query.sendInfoQuery(QHostAddress(Rig::silentAddress())));
    // At 2 s per interval this is 4500 ms, long enough for the first question and two retries to
    // go unanswered.
    QVERIFY(!spy.wait(BonjourInfoQuery::kRetryIntervalMs * 2 + 500));
    QCOMPARE(spy.count(), 0);
}

QTEST_GUILESS_MAIN(TestBonjourInfoQueryResponders)
#include "tst_bonjourinfoquery_responders.moc"
