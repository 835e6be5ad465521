/*
 * Checks BonjourInfoQuery from the question it sends to the record it hands out, with a
 * FakeResponder playing the device on loopback. main enters the private network and keeps the
 * result, which init checks before each test function. A test then sets up the responder, attaches
 * a spy before sending, since outcomes arrive by signal, and reads the record from the query
 * afterwards. The signal's first argument tells success from failure; silence gives no signal at
 * all.
 */
#include "bonjourinfo.h"
#include "bonjourinfoquery.h"
#include "fakeresponder.h"
#include "privatenetwork.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Written once in main, before the test object exists, and read by init.
QString g_isolation;
const QHostAddress kResponder(QHostAddress::LocalHost);
} // namespace

class TestBonjourInfoQuery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void answerBecomesABrowsedShapedRecord();
    void answerWithoutTextRecord();
    void replyToAnotherQuestionFails();
    void silentAddressIsAskedEveryTwoSeconds();
    void oneOutcomePerAttempt();
    void lateAnswerCountsForTheAttempt();
    void hostWithTwoServicesOffersEach();
};

// Qt Test calls init before each test function, so the condition guards all of them and not just
// the first.
void TestBonjourInfoQuery::init()
{
    REQUIRE_PRIVATE_NETWORK(g_isolation);
}

void TestBonjourInfoQuery::answerBecomesABrowsedShapedRecord()
{
    FakeResponder responder;
    QVERIFY(responder.isListening());
    // These keys feed the accessors checked below: class gives familyName, name gives modelName,
    // and internal version gives firmwareVersions.
    responder.txt = {"class=Lumenfold", "name=Lumenfold C3", "internal version=3.2.1", "release version=1.4",
                     "unique id=C-77"};
    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    QVERIFY(query.sendInfoQuery(kResponder));
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);

    const BonjourInfo& info = query.getBonjourInfo();
    QCOMPARE(info.deviceName(), QStringLiteral("Bench Unit"));
    QCOMPARE(info.device.type, std::string("_orvandella._tcp."));
    QCOMPARE(info.device.domain, std::string("local."));
    QCOMPARE(info.ipAddress, QStringLiteral("127.0.0.1"));
    // Apart from this flag the record has the shape of a browsed one, dots after type and domain
    // included.
    QVERIFY(!info.announced);
    QCOMPARE(info.familyName(), QStringLiteral("Lumenfold"));
    QCOMPARE(info.modelName(), QStringLiteral("Lumenfold C3"));
    QCOMPARE(info.firmwareVersions(), QStringLiteral("3.2.1"));
    QCOMPARE(info.releaseVersion(), QStringLiteral("1.4"));
    QCOMPARE(info.uniqueId(), QStringLiteral("C-77"));
    // One question means the answer arrived before the first retry was due and ended the attempt.
    QCOMPARE(responder.questions.size(), 1);
}

void TestBonjourInfoQuery::answerWithoutTextRecord()
{
    FakeResponder responder;
    responder.withTxt = false;
    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    query.sendInfoQuery(kResponder);
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(query.getBonjourInfo().deviceName(), QStringLiteral("Bench Unit"));
    QVERIFY(query.getBonjourInfo().textRecords.isEmpty());
    // isNull is stricter than isEmpty: an empty but non-null string would fail here, so a missing
    // key stays distinct from an empty value.
    QVERIFY(query.getBonjourInfo().familyName().isNull());
}

void TestBonjourInfoQuery::replyToAnotherQuestionFails()
{
    FakeResponder responder;
    responder.mode = FakeResponder::AnswerWithWrongId;
    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    query.sendInfoQuery(kResponder);
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QVERIFY(query.getBonjourInfo().deviceName().isEmpty());
    // The failure stops the retries.
    QTest::qWait(BonjourInfoQuery::kRetryIntervalMs + 300);
    // The wait above outlasts one retry interval by 300 ms, so a timer still running would have
    // sent a second question by now.
    QCOMPARE(responder.questions.size(), 1);
}

void TestBonjourInfoQuery::silentAddressIsAskedEveryTwoSeconds()
{
    FakeResponder responder;
    responder.mode = FakeResponder::Silent;
    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    // Guards against retries that come too fast. With an interval of 2000 ms the third question is
    // due at 4000 ms, and the lower bound works out as 4000 * 95 / 100 - 50 = 3750 ms.
    QElapsedTimer timer;
    timer.start();
    query.sendInfoQuery(kResponder);
    // Questions go out at about 0, 2000 and 4000 ms. The limit of 5500 ms leaves slack for a slow
    // machine yet ends before a fourth is due at 6000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(responder.questions.size(), 3, 2 * BonjourInfoQuery::kRetryIntervalMs + 1500);
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(timer.elapsed() >= 2 * BonjourInfoQuery::kRetryIntervalMs * 95 / 100 - 50, qPrintable(QString::number(timer.elapsed())));
    // Three unanswered questions are still one open attempt, so neither success nor failure has
    // been reported.
    QCOMPARE(spy.count(), 0);
    // Each attempt is a new question.
    QSet<QByteArray> ids;
    // The first two octets of a DNS message are its ID.
    for (const QByteArray& q : responder.questions)
        ids.insert(q.left(2));
    // Two distinct IDs out of three are enough, because a fresh ID may repeat an earlier one by
    // chance.
    QVERIFY(ids.size() >= 2);
}

void TestBonjourInfoQuery::oneOutcomePerAttempt()
{
    FakeResponder responder;
    responder.txt = {"class=First"};
    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    query.sendInfoQuery(kResponder);
    QVERIFY(spy.wait(3000));
    // A second reply to the same attempt changes nothing and says nothing.
    responder.instance = "Renamed Unit";
    responder.answerAgain();
    // QSignalSpy::wait returns false when the time runs out, so the negation asserts half a second
    // without a signal.
    QVERIFY(!spy.wait(500));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(query.getBonjourInfo().deviceName(), QStringLiteral("Bench Unit"));
    // Asking again is a new attempt with an outcome of its own.
    query.sendInfoQuery(kResponder);
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
    QCOMPARE(query.getBonjourInfo().deviceName(), QStringLiteral("Renamed Unit"));
}

void TestBonjourInfoQuery::lateAnswerCountsForTheAttempt()
{
    // The answer to the first question comes after the question was asked again (new ID): it is
    // the answer, and the answer to the repeated question that follows is not a second outcome.
    FakeResponder responder;
    responder.txt = {"class=Lumenfold"};
    // With an interval of 2000 ms the first answer comes at 2600 ms, after the second question
    // went out at 2000 ms; the answer to that one follows at about 4600 ms.
    responder.delayMs = BonjourInfoQuery::kRetryIntervalMs + 600;
    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    query.sendInfoQuery(kResponder);
    QVERIFY(spy.wait(BonjourInfoQuery::kRetryIntervalMs + 2000));
    QCOMPARE(responder.questions.size(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(query.getBonjourInfo().familyName(), QStringLiteral("Lumenfold"));
    // Waiting 2300 ms from the first answer reaches about 4900 ms, past the second answer at 4600
    // ms. A shorter wait could end before that answer arrives and prove nothing.
    QVERIFY(!spy.wait(BonjourInfoQuery::kRetryIntervalMs + 300));
    QCOMPARE(spy.count(), 1);
}

void TestBonjourInfoQuery::hostWithTwoServicesOffersEach()
{
    FakeResponder responder;
    responder.txt = {"class=Lumenfold", "name=Lumenfold C3"};
    // Each entry gives an instance name, its text strings and whether a TXT record is sent at all.
    responder.moreServices = {{"Other Unit", {"class=Other", "name=Other X"}, true},
                              {"Bare Unit", {}, false}};
    BonjourInfoQuery query;
    QSignalSpy spy(&query, &BonjourInfoQuery::bonjourInfoQueryReceived);
    query.sendInfoQuery(kResponder);
    QVERIFY(spy.wait(3000));
    const QList<BonjourInfo>& infos = query.getBonjourInfos();
    QCOMPARE(infos.size(), 3);
    QCOMPARE(infos[0].deviceName(), QStringLiteral("Bench Unit"));
    QCOMPARE(infos[0].modelName(), QStringLiteral("Lumenfold C3"));
    QCOMPARE(infos[1].deviceName(), QStringLiteral("Other Unit"));
    QCOMPARE(infos[1].familyName(), QStringLiteral("Other"));
    QCOMPARE(infos[1].modelName(), QStringLiteral("Other X"));
    // No record of its own: nothing borrowed from the others.
    QCOMPARE(infos[2].deviceName(), QStringLiteral("Bare Unit"));
    QVERIFY(infos[2].textRecords.isEmpty());
    for (const BonjourInfo& info : infos)
        QCOMPARE(info.ipAddress, QStringLiteral("127.0.0.1"));
    // The single-record getter must agree with the first entry of the list.
    QCOMPARE(query.getBonjourInfo().deviceName(), QStringLiteral("Bench Unit"));
}

// Written by hand because QTEST_GUILESS_MAIN would create the application object first. The
// application is declared before the test object and so outlives it, and it supplies the event
// handling that sockets, timers and the spies' waits depend on.
int main(int argc, char** argv)
{
    // Before the application object, while the process has one thread.
    g_isolation = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    TestBonjourInfoQuery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bonjourinfoquery.moc"
