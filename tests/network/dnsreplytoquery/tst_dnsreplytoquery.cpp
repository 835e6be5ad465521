/*
 * Tests the encoding of PTR questions and the parsing of DNS replies, with captured datagrams and
 * with messages built octet by octet. Message and the small data helpers assemble the datagrams,
 * and parseExact feeds them to DNSReplyToQuery under an expected ID. The checks then look at what
 * the reply kept: its kept records, its instances and the text that goes with the first instance.
 * Many rows rely on fixed offsets, so a change to the question or to a record ahead of a pointer's
 * target moves what the pointers mean.
 */
#include "bonjourinfo.h"
#include "dnshostaddressrecord.h"
#include "dnsquery.h"
#include "dnsreplytoquery.h"
#include "dnssrvrecord.h"
#include "dnstxtrecord.h"

#include <QFile>
#include <QtTest>

#include <memory>

using TextMap = QMap<QString, QString>;

namespace {
const QString kQuestion = QStringLiteral("_orvandella._tcp.local");

// Builds DNS messages octet by octet.
class Message
{
public:
    // Writes the high octet first, as DNS requires. The builder methods return the message itself,
    // so whole datagrams can be chained in one expression.
    Message& u16(quint16 v)
    {
        bytes.append(char(v >> 8)).append(char(v & 0xFF));
        return *this;
    }
    Message& u32(quint32 v) { return u16(quint16(v >> 16)).u16(quint16(v)); }
    Message& raw(const QByteArray& b)
    {
        bytes.append(b);
        return *this;
    }
    // The length goes into a single octet and is not checked. As a name label it must stay at 63
    // or below, since larger values set the bits that mark pointers.
    Message& label(const QByteArray& l)
    {
        bytes.append(char(l.size())).append(l);
        return *this;
    }
    // The two top bits mark a compression pointer and leave 14 bits for the offset, counted from
    // the start of the message.
    Message& pointer(quint16 offset) { return u16(quint16(0xC000 | offset)); }
    // The counts are written as given and not derived from what follows, which lets tests promise
    // more records than they send. 0x8400 marks an authoritative response.
    Message& header(quint16 id, quint16 qd, quint16 an, quint16 ns, quint16 ar)
    {
        return u16(id).u16(0x8400).u16(qd).u16(an).u16(ns).u16(ar);
    }
    // After a header the name starts at offset 12, with the labels at 12, 24 and 29 and the
    // closing zero at 35; the pointers below use these positions. Type 12 is PTR and class 1 is
    // IN.
    Message& question()
    {
        label("_orvandella").label("_tcp").label("local");
        bytes.append(char(0));
        return u16(12).u16(1);
    }
    // A record whose owner is a pointer to the question name (offset 12) unless given.
    Message& record(quint16 type, const QByteArray& rdata, const QByteArray& owner = QByteArray("\xC0\x0C", 2))
    {
        // The length field comes from rdata, so a record with a false length has to be written
        // with raw. The top bit of 0x8001 is mDNS's cache-flush flag on class IN.
        raw(owner).u16(type).u16(0x8001).u32(120).u16(quint16(rdata.size()));
        return raw(rdata);
    }

    QByteArray bytes;
};

// Where the first PTR answer's data starts when it follows the question directly: the instance
// name the records of that instance point to as their owner.
constexpr quint16 kFirstInstance = 52;
// The question takes 28 octets after the 12 of the header and ends at 40. A record with a pointer
// as owner has 2 + 2 + 2 + 4 + 2 = 12 octets before its data, hence 52.
const QByteArray kInstanceOwner = Message().pointer(kFirstInstance).bytes;

// An instance's full name written out, without compression.
QByteArray fullName(const QByteArray& instance, const QByteArray& type = "_orvandella")
{
    return Message().label(instance).label(type).label("_tcp").label("local").raw(QByteArray(1, '\0')).bytes;
}

// The usual compressed form: the instance label, then a pointer to the service type in the
// question.
QByteArray ptrData(const QByteArray& instance)
{
    return Message().label(instance).pointer(12).bytes;
}

// TXT data is a run of strings, each with a length octet in front, the same layout as labels but
// without a closing zero.
QByteArray txtData(const QList<QByteArray>& strings)
{
    Message m;
    for (const QByteArray& s : strings)
        m.label(s);
    return m.bytes;
}

// Priority and weight are 0. Offset 35 is the zero octet that ends the question name, so the
// target is just the single label host.
QByteArray srvData(quint16 port)
{
    return Message().u16(0).u16(0).u16(port).label("host").pointer(35).bytes;
}

QByteArray aData(quint32 address)
{
    return Message().u32(address).bytes;
}

// The reply shape a responder gives: the question, one PTR answer, SRV, TXT and A as additional
// records.
QByteArray classicReply(quint16 id)
{
    // The SRV and TXT records belong to the instance, while the A record keeps the question name
    // as its owner. 0xC0000205 is 192.0.2.5.
    return Message()
        .header(id, 1, 1, 0, 3)
        .question()
        .record(12, ptrData("Unit"))
        .record(33, srvData(9), kInstanceOwner)
        .record(16, txtData({"class=Lumenfold", "name=Lumenfold C3"}), kInstanceOwner)
        .record(1, aData(0xC0000205))
        .bytes;
}

// The casts to quint8 prevent sign extension: a plain char of 0x80 or more would otherwise set all
// the higher bits. The datagram needs at least two octets.
quint16 idOf(const QByteArray& datagram)
{
    return quint16(quint8(datagram[0]) << 8 | quint8(datagram[1]));
}

// Parses from a heap copy of exactly the datagram's size, so that AddressSanitizer sees any read
// past its end.
bool parseExact(DNSReplyToQuery& reply, const QByteArray& datagram, quint16 id)
{
    // An empty datagram still gets a one-octet buffer to point at.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[size_t(qMax(1, datagram.size()))]);
    memcpy(copy.get(), datagram.constData(), size_t(datagram.size()));
    // The copy is freed on return, so text and records read from the reply later must not point
    // into it.
    return reply.parse(copy.get(), datagram.size(), id);
}

// Returns an empty array when the file can't be opened. Tests check for that first, or a missing
// file would look like a parser failure.
QByteArray fixture(const QString& name)
{
    QFile file(qEnvironmentVariable("DNS_REPLY_DATA") + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Reads the text that belongs to the reply's first instance. A reply without one passes a null
// pointer and length 0, which has to give an empty map.
TextMap textOf(const DNSReplyToQuery& reply)
{
    BonjourInfo info;
    info.unpackTextRecord(reply.getAdditionalText(), reply.getAdditionalTextLength());
    return info.textRecords;
}

// Finds the first kept record of the wanted class, or null. The reply owns the record, so the
// pointer is good only as long as the reply keeps it.
template <class T>
const T* firstRecord(const DNSReplyToQuery& reply)
{
    for (const auto& record : reply.additionalRecords) {
        if (const auto* r = dynamic_cast<const T*>(record.get()))
            return r;
    }
    return nullptr;
}
} // namespace

class TestDNSReplyToQuery : public QObject
{
    Q_OBJECT

private slots:
    void questionEncoding();
    void questionEncodingRefusesBadNames_data();
    void questionEncodingRefusesBadNames();
    void realAndClassicReplies_data();
    void realAndClassicReplies();
    void instanceNameShapes_data();
    void instanceNameShapes();
    void headerChecks_data();
    void headerChecks();
    void everyTruncationFails_data();
    void everyTruncationFails();
    void malformedRecords_data();
    void malformedRecords();
    void noTextRecord();
    void aaaaBetweenSrvAndTxt();
    void recordsInTheAuthoritySection();
    void eachReplyReplacesTheOneBefore();
    void recordsGoToTheirOwner_data();
    void recordsGoToTheirOwner();
    void whatOneReplyKeepsIsBounded();
    void emptyFirstTextRecordKeepsItsLength();
    void typeAndDomainFromTheQuestion();
};

void TestDNSReplyToQuery::questionEncoding()
{
    const QByteArray datagram = DNSQuery::buildPTRQuery(0xBEEF, kQuestion);
    // The ID, flags with just the recursion-desired bit, one question and three zero counts. Each
    // label follows its length: 0b is 11, for _orvandella. Type PTR and class IN close the
    // question.
    const QByteArray expected = QByteArray::fromHex("beef 0100 0001 0000 0000 0000"
                                                    "0b 5f6f7276616e64656c6c61 04 5f746370 05 6c6f63616c 00"
                                                    "000c 0001");
    QCOMPARE(datagram.toHex(' '), expected.toHex(' '));
    QCOMPARE(datagram.size(), 16 + kQuestion.size() + 2);
}

void TestDNSReplyToQuery::questionEncodingRefusesBadNames_data()
{
    QTest::addColumn<QString>("name");
    // A label length has six bits, so 63 is the limit; 64 would be 0x40, which sets one of the two
    // bits reserved for the label type.
    QTest::newRow("label of 64 octets") << QString(64, QLatin1Char('a')) + QStringLiteral(".local");
    QTest::newRow("not ASCII") << QStringLiteral("caf\u00e9._tcp.local");
}

void TestDNSReplyToQuery::questionEncodingRefusesBadNames()
{
    QFETCH(QString, name);
    QVERIFY(DNSQuery::buildPTRQuery(1, name).isEmpty());
    // The longest legal label is accepted: 12 for the header, 1 + 63 + 1 for the name and 4 for
    // type and class make 81 octets.
    QCOMPARE(DNSQuery::buildPTRQuery(1, QString(63, QLatin1Char('a'))).size(), 12 + 1 + 63 + 1 + 4);
}

void TestDNSReplyToQuery::realAndClassicReplies_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("serviceName");
    QTest::addColumn<TextMap>("text");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("address");

    const TextMap avahi{{"class", "Lumenfold"},
                        {"name", "Lumenfold A1"},
                        {"internal version", "1.0.4"},
                        {"release version", "1.0"},
                        {"unique id", "A-0001"}};
    const TextMap zeroconf{{"class", "Lumenfold"},
                           {"name", "Lumenfold Z2"},
                           {"internal version", "7.3.1"},
                           {"release version", "2.1"},
                           {"unique id", "Z-0042"}};
    // Captured with tests/network/rig/capture_replies.py: avahi-daemon 0.8 puts PTR, TXT, SRV,
    // AAAA and A all in the answer section; python3-zeroconf answers with one PTR and four
    // additional records whose order changes between runs, one with a label-plus-pointer owner.
    QTest::newRow("avahi-daemon") << fixture("avahi.bin") << "Avahi Unit" << avahi << 9 << "192.0.2.10";
    QTest::newRow("zeroconf, TXT first") << fixture("zeroconf-txtfirst.bin") << "Zeroconf Unit" << zeroconf << 9
                                         << "192.0.2.20";
    QTest::newRow("zeroconf, NSEC first") << fixture("zeroconf-nsecfirst.bin") << "Zeroconf Unit" << zeroconf << 9
                                          << "192.0.2.20";
    QTest::newRow("zeroconf, SRV first") << fixture("zeroconf-srvfirst.bin") << "Zeroconf Unit" << zeroconf << 9
                                         << "192.0.2.20";
    QTest::newRow("one answer, three additional")
        << classicReply(0x1234) << "Unit" << TextMap{{"class", "Lumenfold"}, {"name", "Lumenfold C3"}} << 9
        << "192.0.2.5";
}

void TestDNSReplyToQuery::realAndClassicReplies()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, serviceName);
    QFETCH(TextMap, text);
    QFETCH(int, port);
    QFETCH(QString, address);
    QVERIFY2(!datagram.isEmpty(), "fixture missing");

    DNSReplyToQuery reply;
    // The captured datagrams carry whatever ID they were recorded with, so the expected one is
    // read from the datagram itself.
    QVERIFY(parseExact(reply, datagram, idOf(datagram)));
    QCOMPARE(reply.getServiceName(), serviceName);
    QCOMPARE(reply.question.name, kQuestion);
    // Holds for Avahi's reply as well, where the answer section also contains other record types.
    QCOMPARE(reply.answer.type, quint16(12));
    QCOMPARE(textOf(reply), text);
    const auto* srv = firstRecord<DNSSRVRecord>(reply);
    QVERIFY(srv);
    QCOMPARE(int(srv->port), port);
    const auto* a = firstRecord<DNSHostAddressRecord>(reply);
    QVERIFY(a);
    QCOMPARE(a->address.toString(), address);

    // The same datagram with another expected ID is a reply to another question.
    DNSReplyToQuery other;
    // The addition wraps within 16 bits, so an ID of 65535 is tested against 0.
    QVERIFY(!parseExact(other, datagram, quint16(idOf(datagram) + 1)));
}

void TestDNSReplyToQuery::instanceNameShapes_data()
{
    QTest::addColumn<QByteArray>("rdata");
    QTest::addColumn<QString>("serviceName");
    QTest::newRow("label and pointer") << ptrData("Living Room") << "Living Room";
    QTest::newRow("UTF-8 label") << ptrData("K\xC3\xBC" "che") << QStringLiteral("K\u00fcche");
    // The explicit size of 5 keeps the octets after the zero in the label. The service name
    // nevertheless ends at the zero.
    QTest::newRow("zero octet inside the label") << Message().label(QByteArray("Ab\0cd", 5)).pointer(12).bytes
                                                 << "Ab";
    // Labels in front of the pointer are joined with dots, and the pointer itself adds nothing.
    QTest::newRow("two labels and pointer") << Message().label("a").label("b").pointer(12).bytes << "a.b";
    QTest::newRow("uncompressed target") << Message().label("Unit").label("_tcp").raw(QByteArray(1, '\0')).bytes
                                         << "Unit._tcp";
    // The label claims 0x20 = 32 octets but just 5 are left in the record: abc and the two pointer
    // octets. The name takes those 5 and doesn't run on past the record.
    QTest::newRow("label longer than the data") << Message().raw("\x20" "abc").pointer(12).bytes << "abc\xC0\x0C";
    QTest::newRow("pointer only") << Message().pointer(12).bytes << "";
    // A PTR record without data gives an empty name, but the reply still parses.
    QTest::newRow("empty data") << QByteArray() << "";
}

void TestDNSReplyToQuery::instanceNameShapes()
{
    QFETCH(QByteArray, rdata);
    QFETCH(QString, serviceName);
    const QByteArray datagram = Message().header(7, 1, 1, 0, 0).question().record(12, rdata).bytes;
    DNSReplyToQuery reply;
    QVERIFY(parseExact(reply, datagram, 7));
    QCOMPARE(reply.getServiceName(), serviceName);
}

void TestDNSReplyToQuery::headerChecks_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("ok");
    // Both records carry the question name as owner, so they can be put into any section as they
    // are.
    const QByteArray ptr = Message().record(12, ptrData("Unit")).bytes;
    const QByteArray txt = Message().record(16, txtData({"a=1"})).bytes;
    QTest::newRow("one question, one answer") << Message().header(5, 1, 1, 0, 0).question().raw(ptr).bytes << true;
    // headerChecks expects ID 5; this is the one row that carries another.
    QTest::newRow("wrong ID") << Message().header(6, 1, 1, 0, 0).question().raw(ptr).bytes << false;
    QTest::newRow("no question") << Message().header(5, 0, 1, 0, 0).raw(ptr).bytes << false;
    QTest::newRow("two questions") << Message().header(5, 2, 1, 0, 0).question().question().raw(ptr).bytes << false;
    QTest::newRow("no answer") << Message().header(5, 1, 0, 0, 1).question().raw(ptr).bytes << false;
    // The PTR record must be in the answer section; one among the additional records does not make
    // up for it.
    QTest::newRow("TXT answer, PTR only additional")
        << Message().header(5, 1, 1, 0, 1).question().raw(txt).raw(ptr).bytes << false;
    // The PTR record need not be the first answer.
    QTest::newRow("TXT then PTR answer") << Message().header(5, 1, 2, 0, 0).question().raw(txt).raw(ptr).bytes
                                         << true;
    QTest::newRow("header only") << Message().header(5, 1, 1, 0, 0).bytes << false;
    // Eight octets: the ID, flags and first two counts are fine, but the 12-octet header is
    // incomplete.
    QTest::newRow("short header") << QByteArray::fromHex("0005840000010001") << false;
}

void TestDNSReplyToQuery::headerChecks()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, ok);
    DNSReplyToQuery reply;
    QCOMPARE(parseExact(reply, datagram, 5), ok);
}

void TestDNSReplyToQuery::everyTruncationFails_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("avahi-daemon") << fixture("avahi.bin");
    QTest::newRow("zeroconf") << fixture("zeroconf-nsecfirst.bin");
    QTest::newRow("classic") << classicReply(0x1234);
}

// Prefixes of two octets or more keep the right ID, and from 12 octets on they keep the counts as
// well. Those must then fail because the promised records are not all there.
void TestDNSReplyToQuery::everyTruncationFails()
{
    QFETCH(QByteArray, datagram);
    QVERIFY(!datagram.isEmpty());
    for (int length = 0; length < datagram.size(); ++length) {
        DNSReplyToQuery reply;
        QVERIFY2(!parseExact(reply, datagram.left(length), idOf(datagram)),
                 qPrintable(QStringLiteral("prefix of %1 octets parsed").arg(length)));
    }
}

void TestDNSReplyToQuery::malformedRecords_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("ok");
    // Complete up to the first answer and promising one additional record, which each row built on
    // it supplies in some broken form.
    const QByteArray head = Message().header(9, 1, 1, 0, 1).question().record(12, ptrData("Unit")).bytes;
    // The length claims 200 octets where 4 follow. The split after \x03 keeps the letter a out of
    // the hex escape.
    QTest::newRow("RDLENGTH past the end")
        << Message().raw(head).raw("\xC0\x0C").u16(16).u16(1).u32(1).u16(200).raw("\x03" "a=1").bytes << false;
    // 0x3F announces a label of 63 octets, the largest allowed, with three present.
    QTest::newRow("owner label past the end") << Message().raw(head).raw("\x3F" "abc").bytes << false;
    QTest::newRow("owner pointer cut in half") << Message().raw(head).raw("\xC0").bytes << false;
    // Top bits 10 mean neither a label (00) nor a pointer (11), so the length of the name can't be
    // known and parsing can't go on.
    QTest::newRow("reserved label type") << Message().raw(head).raw("\x80" "abc").bytes << false;
    // Here the length field matches the data, so the parser can step over the record to the next
    // one. One unusable record does not spoil the reply.
    QTest::newRow("A record of two octets skipped") << Message().raw(head).record(1, "\x01\x02").bytes << true;
    QTest::newRow("SRV record of four octets skipped") << Message().raw(head).record(33, "\0\0\0\0").bytes << true;
    QTest::newRow("more records counted than sent") << Message().header(9, 1, 1, 0, 3).question()
                                                           .record(12, ptrData("Unit")).bytes
                                                    << false;
}

void TestDNSReplyToQuery::malformedRecords()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, ok);
    DNSReplyToQuery reply;
    QCOMPARE(parseExact(reply, datagram, 9), ok);
    // Also checked for rows whose parse failed: no kept A record may have data of another size,
    // since its address takes exactly 4 octets.
    for (const auto& record : reply.additionalRecords)
        QVERIFY(record->type != 1 || record->dataLength == 4);
}

void TestDNSReplyToQuery::noTextRecord()
{
    const QByteArray datagram = Message().header(3, 1, 1, 0, 0).question().record(12, ptrData("Unit")).bytes;
    DNSReplyToQuery reply;
    QVERIFY(parseExact(reply, datagram, 3));
    QVERIFY(reply.additionalRecords.empty());
    // Null means there is no TXT record, as opposed to an empty one, which has a pointer and
    // length 0.
    QVERIFY(!reply.getAdditionalText());
    QCOMPARE(reply.getAdditionalTextLength(), 0);
}

void TestDNSReplyToQuery::aaaaBetweenSrvAndTxt()
{
    const QByteArray datagram = Message()
                                    .header(4, 1, 1, 0, 3)
                                    .question()
                                    .record(12, ptrData("Unit"))
                                    .record(33, srvData(80), kInstanceOwner)
                                    .record(28, QByteArray(16, '\x11'))
                                    .record(16, txtData({"class=X"}), kInstanceOwner)
                                    .bytes;
    DNSReplyToQuery reply;
    QVERIFY(parseExact(reply, datagram, 4));
    QCOMPARE(textOf(reply), (TextMap{{"class", "X"}}));
    // Just SRV and TXT are kept. The AAAA record is passed over without losing the place of the
    // TXT record behind it.
    QCOMPARE(int(reply.additionalRecords.size()), 2);
}

void TestDNSReplyToQuery::recordsInTheAuthoritySection()
{
    const QByteArray datagram = Message()
                                    .header(8, 1, 1, 1, 0)
                                    .question()
                                    .record(12, ptrData("Unit"))
                                    .record(16, txtData({"where=authority"}), kInstanceOwner)
                                    .bytes;
    // The TXT record counts although it arrives in the authority section, with an additional count
    // of zero.
    DNSReplyToQuery reply;
    QVERIFY(parseExact(reply, datagram, 8));
    QCOMPARE(textOf(reply), (TextMap{{"where", "authority"}}));
}

void TestDNSReplyToQuery::eachReplyReplacesTheOneBefore()
{
    const QByteArray second = Message()
                                  .header(2, 1, 1, 0, 1)
                                  .question()
                                  .record(12, ptrData("Other"))
                                  .record(16, txtData({"class=Second"}), kInstanceOwner)
                                  .bytes;
    // A failed reply's TXT record must not be taken for the next good one.
    QByteArray failed = classicReply(1);
    failed[7] = 9; // more answers counted than sent
    DNSReplyToQuery reply;
    QVERIFY(parseExact(reply, classicReply(1), 1));
    // Uses the same reply object again on purpose: whatever a failed parse gathered must be gone
    // by the next one.
    QVERIFY(!parseExact(reply, failed, 1));
    QVERIFY(parseExact(reply, second, 2));
    QCOMPARE(reply.getServiceName(), QStringLiteral("Other"));
    // Three additional records came with the first reply; the single one left here shows that
    // nothing accumulates.
    QCOMPARE(int(reply.additionalRecords.size()), 1);
    QCOMPARE(textOf(reply), (TextMap{{"class", "Second"}}));
    // A reply with no TXT record of its own after one with a TXT record.
    const QByteArray bare = Message().header(3, 1, 1, 0, 0).question().record(12, ptrData("Bare")).bytes;
    QVERIFY(parseExact(reply, bare, 3));
    QVERIFY(textOf(reply).isEmpty());
}

void TestDNSReplyToQuery::recordsGoToTheirOwner_data()
{
    // Each row: the reply, then for each instance offered "name:class" (class empty when the
    // instance has no TXT record of its own).
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("offered");
    // Two PTR answers: A's data at 52, B's at 68.
    const QByteArray twoAnswers = Message().header(1, 1, 2, 0, 2).question()
                                      .record(12, ptrData("A")).record(12, ptrData("B")).bytes;
    // A's data takes 4 octets from 52, and the 12 octets that start the next record put B's at 68.
    // Owners decide which text goes where, whatever order the records come in.
    QTest::newRow("two services, TXT records in the other order")
        << Message().raw(twoAnswers).record(16, txtData({"class=Bee"}), Message().pointer(68).bytes)
               .record(16, txtData({"class=Ay"}), Message().pointer(52).bytes).bytes
        << QStringList{"A:Ay", "B:Bee"};
    // Owners written out in full must match the compressed instance names. A has an SRV record but
    // no text, and doesn't take B's.
    QTest::newRow("only the second has a TXT record")
        << Message().raw(twoAnswers).record(16, txtData({"class=Bee"}), fullName("B"))
               .record(33, srvData(9), fullName("A")).bytes
        << QStringList{"A:", "B:Bee"};
    // This part ends at offset 56, so the additional record of the rows built on it starts there.
    const QByteArray oneAnswer = Message().header(1, 1, 1, 0, 1).question().record(12, ptrData("A")).bytes;
    QTest::newRow("another service's TXT record") << Message().raw(oneAnswer)
                                                         .record(16, txtData({"class=Bee"}), fullName("B")).bytes
                                                  << QStringList{"A:"};
    // The default owner is the service type itself, which names no instance.
    QTest::newRow("TXT record of the service type") << Message().raw(oneAnswer)
                                                           .record(16, txtData({"class=Type"})).bytes
                                                    << QStringList{"A:"};
    // DNS names compare without regard to ASCII case, in the instance label and in the type alike.
    QTest::newRow("owner in other letter case")
        << Message().raw(oneAnswer).record(16, txtData({"class=Ay"}), fullName("a", "_ORVANDELLA")).bytes
        << QStringList{"A:Ay"};
    // The whole name has to match, not just the instance label.
    QTest::newRow("same name under another type")
        << Message().raw(oneAnswer).record(16, txtData({"class=Other"}), fullName("A", "_other")).bytes
        << QStringList{"A:"};
    // The record starts at 56 and its owner points to 56. Following that would go round forever,
    // so the name must be given up: the record belongs to no instance, yet the reply is still
    // good.
    QTest::newRow("owner pointer to itself")
        << Message().raw(oneAnswer).record(16, txtData({"class=Loop"}), Message().pointer(56).bytes).bytes
        << QStringList{"A:"};
    // Offset 200 lies beyond this datagram, which ends at 80.
    QTest::newRow("owner pointer forward")
        << Message().raw(oneAnswer).record(16, txtData({"class=Ahead"}), Message().pointer(200).bytes).bytes
        << QStringList{"A:"};
    // Offset 24 is the _tcp label, so the owner reads _other._tcp.local and differs from the
    // question name.
    QTest::newRow("PTR of another service type not offered")
        << Message().header(1, 1, 2, 0, 0).question().record(12, ptrData("A"))
               .record(12, ptrData("X"), Message().label("_other").pointer(24).bytes).bytes
        << QStringList{"A:"};
    // The instance is listed once and still gets its text.
    QTest::newRow("same instance answered twice")
        << Message().header(1, 1, 2, 0, 1).question().record(12, ptrData("A")).record(12, ptrData("A"))
               .record(16, txtData({"class=Ay"}), kInstanceOwner).bytes
        << QStringList{"A:Ay"};
}

void TestDNSReplyToQuery::recordsGoToTheirOwner()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, offered);
    DNSReplyToQuery reply;
    QVERIFY(parseExact(reply, datagram, 1));
    QStringList seen;
    // Instances come in the order of their PTR answers, which the comparison with offered relies
    // on.
    for (const DNSReplyToQuery::Instance& instance : reply.instances()) {
        BonjourInfo info;
        // The text pointer is null for an instance without a TXT record of its own; info then
        // stays empty.
        if (instance.text)
            info.unpackTextRecord(instance.text->getAdditionalText(), instance.text->getDataLength());
        seen.append(instance.name + QLatin1Char(':') + info.familyName());
    }
    QCOMPARE(seen, offered);
    // The plain text getters must follow the first instance. For A:, B:Bee the expected value is
    // empty, although the reply does contain B's text.
    QCOMPARE(textOf(reply).value("class"), offered.first().section(QLatin1Char(':'), 1));
}

void TestDNSReplyToQuery::whatOneReplyKeepsIsBounded()
{
    // Many answers and records, each within the datagram: only so many are kept.
    Message m;
    // 40 answers with different names and 200 records, so merging of duplicates can't be what
    // keeps the lists short.
    m.header(1, 1, 40, 0, 200).question();
    for (int i = 0; i < 40; ++i)
        m.record(12, ptrData("U" + QByteArray::number(i)));
    for (int i = 0; i < 200; ++i)
        m.record(16, txtData({"k=" + QByteArray::number(i)}), kInstanceOwner);
    DNSReplyToQuery reply;
    // Going over the limits is not an error: the surplus is dropped and the parse succeeds.
    QVERIFY(parseExact(reply, m.bytes, 1));
    QCOMPARE(int(reply.instances().size()), DNSReplyToQuery::kMaxInstances);
    QCOMPARE(int(reply.additionalRecords.size()), DNSReplyToQuery::kMaxRecords);
    // Of several TXT records for one instance the first one wins, here k=0.
    QCOMPARE(textOf(reply), (TextMap{{"k", "0"}}));
}

void TestDNSReplyToQuery::emptyFirstTextRecordKeepsItsLength()
{
    // The text pointer and its length come from the same record: the empty TXT record's pointer
    // must not be read with the length of the one after it.
    const QByteArray datagram = Message()
                                    .header(4, 1, 1, 0, 2)
                                    .question()
                                    .record(12, ptrData("Unit"))
                                    .record(16, QByteArray(), kInstanceOwner)
                                    .record(16, txtData({"class=Late"}), kInstanceOwner)
                                    .bytes;
    DNSReplyToQuery reply;
    QVERIFY(parseExact(reply, datagram, 4));
    // The empty record counts as the instance's text: the pointer is set, the length is 0, and the
    // later record doesn't replace it.
    QVERIFY(reply.getAdditionalText());
    QCOMPARE(reply.getAdditionalTextLength(), 0);
    QVERIFY(textOf(reply).isEmpty());
}

void TestDNSReplyToQuery::typeAndDomainFromTheQuestion()
{
    DNSReplyToQuery reply;
    QVERIFY(parseExact(reply, classicReply(1), 1));
    QString type;
    QString domain;
    // The question name is split in front of local, and both parts gain a trailing dot:
    // _orvandella._tcp.local gives _orvandella._tcp. and local.
    reply.getDomain(type, domain);
    QCOMPARE(type, QStringLiteral("_orvandella._tcp."));
    QCOMPARE(domain, QStringLiteral("local."));
}

QTEST_GUILESS_MAIN(TestDNSReplyToQuery)
#include "tst_dnsreplytoquery.moc"
