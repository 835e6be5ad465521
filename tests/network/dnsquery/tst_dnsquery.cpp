/*
 * Tests DNSQuery's sending and its choice of which replies to accept. Each test function gets its
 * own responder socket, takes the question from it together with the sender's address and port,
 * and writes a reply back there. A datagram from a port that was not asked is dropped without a
 * signal, whereas an unusable one from the asked port signals false. IDs tie replies to an
 * attempt, which may span several questions until startAttempt begins a new one.
 */
#include "dnsquery.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

namespace {
const QString kQuestion = QStringLiteral("_orvandella._tcp.local");
const QHostAddress kLoopback(QHostAddress::LocalHost);

// The reply a responder gives to question: the question echoed, one PTR answer, one TXT record.
QByteArray replyTo(const QByteArray& question, const QByteArray& instance)
{
    // Starting from the question keeps its ID, its question count and the question itself. Octets
    // 2 and 3 become the flags of an authoritative response; the counts are two octets wide, and
    // only their low octets need setting.
    QByteArray reply = question;
    reply[2] = char(0x84);
    reply[3] = 0;
    reply[7] = 1;  // ANCOUNT
    reply[11] = 1; // ARCOUNT
    // One length-prefixed label, then a pointer to offset 12, where the question name starts right
    // after the header. "Desk Unit" gives 1 + 9 + 2 = 12 octets.
    const QByteArray ptr = char(instance.size()) + instance + QByteArray("\xC0\x0C", 2);
    // Owner pointer, type PTR (12), class IN and a TTL of 0x78 = 120 s. The data length's high
    // octet is fixed at 0, so the data must stay below 256 octets.
    reply += QByteArray::fromHex("c00c 000c 0001 00000078") + char(0) + char(ptr.size()) + ptr;
    // The literal is split after \x07 because the c of class is a hex digit and would join the
    // escape.
    const QByteArray txt = QByteArray("\x07" "class=X", 8);
    reply += QByteArray::fromHex("c00c 0010 8001 00000078") + char(0) + char(txt.size()) + txt;
    return reply;
}
} // namespace

// DNSQuery over loopback, against a responder socket of the test's own on an ephemeral port.
class TestDNSQuery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void questionReachesTheResponder();
    void replyFromTheAskedAddressAndPort();
    void replyFromAnotherPortIsDropped();
    void replyToAnEarlierQuestionOfTheAttempt();
    void malformedReplySignalsFalse();
    void sendToNullAddressFails();

private:
    QByteArray receiveQuestion(QHostAddress* from = nullptr, quint16* fromPort = nullptr);

    QUdpSocket* responder = nullptr;
};

void TestDNSQuery::init()
{
    // A new socket for each test function keeps late datagrams of one from reaching the next.
    responder = new QUdpSocket(this);
    // Port 0 lets the system pick a free port, which the tests read back with localPort.
    QVERIFY(responder->bind(kLoopback, 0));
}

void TestDNSQuery::cleanup()
{
    delete responder;
    responder = nullptr;
}

// Returns an empty array if no question comes within 3 s. The optional outputs receive the query's
// own address and port, the place a reply must be sent to.
QByteArray TestDNSQuery::receiveQuestion(QHostAddress* from, quint16* fromPort)
{
    // Looks for a queued datagram first, since waitForReadyRead waits for new arrivals and could
    // time out with one already there.
    if (!responder->hasPendingDatagrams() && !responder->waitForReadyRead(3000))
        return QByteArray();
    const QNetworkDatagram datagram = responder->receiveDatagram();
    if (from)
        *from = datagram.senderAddress();
    if (fromPort)
        *fromPort = quint16(datagram.senderPort());
    return datagram.data();
}

void TestDNSQuery::questionReachesTheResponder()
{
    DNSQuery query;
    QVERIFY(query.localPort() != 0);
    QVERIFY(query.sendPTRQuery(kLoopback, responder->localPort(), kQuestion));
    const QByteArray first = receiveQuestion();
    // The 22 characters of the name take 24 octets when encoded: each dot turns into a length
    // octet, and a leading length and a closing zero are added. With 12 for the header and 4 for
    // type and class that makes 40.
    QCOMPARE(first.size(), 16 + kQuestion.size() + 2);
    // Skips the two ID octets, the only part that differs between questions for the same name.
    QCOMPARE(first.mid(2), DNSQuery::buildPTRQuery(0, kQuestion).mid(2));

    // Every question has a fresh ID (two equal in a row would be a 1 in 65536 event; allow it once).
    QSet<QByteArray> ids{first.left(2)};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(query.sendPTRQuery(kLoopback, responder->localPort(), kQuestion));
        ids.insert(receiveQuestion().left(2));
    }
    // Three distinct IDs among the four questions allow for a single repeat.
    QVERIFY(ids.size() >= 3);
}

void TestDNSQuery::replyFromTheAskedAddressAndPort()
{
    DNSQuery query;
    QSignalSpy spy(&query, &DNSQuery::DNSResponseReceived);
    QVERIFY(query.sendPTRQuery(kLoopback, responder->localPort(), kQuestion));
    QHostAddress from;
    quint16 fromPort = 0;
    const QByteArray question = receiveQuestion(&from, &fromPort);
    responder->writeDatagram(replyTo(question, "Desk Unit"), from, fromPort);
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(query.getServiceName(), QStringLiteral("Desk Unit"));
}

void TestDNSQuery::replyFromAnotherPortIsDropped()
{
    DNSQuery query;
    QSignalSpy spy(&query, &DNSQuery::DNSResponseReceived);
    QVERIFY(query.sendPTRQuery(kLoopback, responder->localPort(), kQuestion));
    QHostAddress from;
    quint16 fromPort = 0;
    const QByteArray question = receiveQuestion(&from, &fromPort);

    QUdpSocket spoofer;
    QVERIFY(spoofer.bind(kLoopback, 0));
    // Same content and same ID as a proper reply; just the source port differs.
    spoofer.writeDatagram(replyTo(question, "Spoofed"), from, fromPort);
    QVERIFY(!spy.wait(500));

    // The dropped datagram must not have ended the attempt: the reply from the asked port still
    // counts.
    responder->writeDatagram(replyTo(question, "Real"), from, fromPort);
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(query.getServiceName(), QStringLiteral("Real"));
}

void TestDNSQuery::replyToAnEarlierQuestionOfTheAttempt()
{
    DNSQuery query;
    QSignalSpy spy(&query, &DNSQuery::DNSResponseReceived);
    QVERIFY(query.sendPTRQuery(kLoopback, responder->localPort(), kQuestion));
    QHostAddress from;
    quint16 fromPort = 0;
    QByteArray earlier = receiveQuestion(&from, &fromPort);
    QByteArray later;
    // The IDs must differ, or the reply to earlier would also match the latest question and the
    // test would show nothing.
    do { // a retry with a new ID; ask again in the rare case the ID repeats
        QVERIFY(query.sendPTRQuery(kLoopback, responder->localPort(), kQuestion));
        later = receiveQuestion();
    } while (later.left(2) == earlier.left(2));
    // Asked again within one attempt: the reply to the first question is still an answer.
    responder->writeDatagram(replyTo(earlier, "Late"), from, fromPort);
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(query.getServiceName(), QStringLiteral("Late"));

    // A new attempt: replies to the questions before it are not answers.
    query.startAttempt();
    QVERIFY(query.sendPTRQuery(kLoopback, responder->localPort(), kQuestion));
    const QByteArray current = receiveQuestion();
    if (current.left(2) == earlier.left(2) || current.left(2) == later.left(2))
        QSKIP("the new question repeated an earlier ID");
    responder->writeDatagram(replyTo(later, "Stale"), from, fromPort);
    // Unlike a datagram from another port, a reply with an outdated ID comes from the asked
    // address and port, so it is reported as a failure.
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

void TestDNSQuery::malformedReplySignalsFalse()
{
    DNSQuery query;
    QSignalSpy spy(&query, &DNSQuery::DNSResponseReceived);
    QVERIFY(query.sendPTRQuery(kLoopback, responder->localPort(), kQuestion));
    QHostAddress from;
    quint16 fromPort = 0;
    const QByteArray question = receiveQuestion(&from, &fromPort);
    // The header still promises an answer, but the datagram ends 5 octets into that record: owner,
    // type and half of the class.
    responder->writeDatagram(replyTo(question, "Cut").left(question.size() + 5), from, fromPort);
    responder->writeDatagram(QByteArray(), from, fromPort);
    // One signal for each bad datagram, the empty one included.
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

void TestDNSQuery::sendToNullAddressFails()
{
    DNSQuery query;
    QVERIFY(!query.sendPTRQuery(QHostAddress(), 5353, kQuestion));
}

QTEST_GUILESS_MAIN(TestDNSQuery)
#include "tst_dnsquery.moc"
