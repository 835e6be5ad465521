/*
 * Packs TXT record strings by hand into length-prefixed bytes, passes them to
 * BonjourInfo::unpackTextRecord and compares the textRecords map that comes out. A data table
 * covers the parser's edge cases, one fresh BonjourInfo per row. The other tests unpack more than
 * once into the same object, or read the map back through the accessors and textMatches. The last
 * one checks construction and copying.
 */
#include "bonjourinfo.h"

#include <QtTest>

namespace {
// TXT record data from strings: each gets its length octet.
QByteArray record(const QList<QByteArray>& strings)
{
    QByteArray data;
    for (const QByteArray& s : strings) {
        // One octet holds the length, so a string may have at most 255 bytes; 256 would wrap to 0,
        // which ends the parsing. "a=1" becomes the octet 3 followed by its three characters.
        data.append(char(s.size()));
        data.append(s);
    }
    return data;
}

using Entries = QMap<QString, QString>;
} // namespace

class TestBonjourInfo : public QObject
{
    Q_OBJECT

private slots:
    void unpack_data();
    void unpack();
    void unpackMergesIntoExistingKeys();
    void flagDiffersFromAbsentKey();
    void accessorsReadTheirKeys();
    void constructorsAndCopy();
};

void TestBonjourInfo::unpack_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("length"); // -1: the data's size
    QTest::addColumn<Entries>("expected");

    // The longest string one length octet can describe. Where char is signed the octet reads as
    // -1, so the parser has to take it as unsigned.
    const QByteArray long255(255, 'k');
    QTest::newRow("empty") << QByteArray() << 0 << Entries();
    // Only -1 is replaced by the data's size, so -5 reaches the parser as it is and must yield
    // nothing, although the data holds a good string.
    QTest::newRow("negative-length") << record({"a=1"}) << -5 << Entries();
    QTest::newRow("single-zero-octet") << QByteArray(1, '\0') << -1 << Entries();
    QTest::newRow("key-value") << record({"a=1", "class=Pixavon"}) << -1
                               << Entries{{"a", "1"}, {"class", "Pixavon"}};
    QTest::newRow("second-equals-dropped") << record({"a=b=c"}) << -1 << Entries{{"a", "b"}};
    QTest::newRow("empty-key") << record({"=x"}) << -1 << Entries{{"", "x"}};
    QTest::newRow("empty-value") << record({"k="}) << -1 << Entries{{"k", ""}};
    QTest::newRow("string-of-255-bytes") << record({long255}) << -1
                                         << Entries{{QString::fromLatin1(long255), QString()}};
    // The length octet claims 9 bytes but 3 follow, so this string is dropped and a=1 stays. The
    // literal is split because b is a hex digit and would otherwise be read as part of the \x09
    // escape.
    QTest::newRow("length-past-end-keeps-earlier")
        << record({"a=1"}) + QByteArray("\x09" "b=2", 4) << -1 << Entries{{"a", "1"}};
    // A zero length ends the record instead of being skipped: b=2 is intact behind it and still
    // must not appear.
    QTest::newRow("zero-length-in-middle-stops")
        << record({"a=1"}) + QByteArray(1, '\0') + record({"b=2"}) << -1 << Entries{{"a", "1"}};
    QTest::newRow("later-string-wins") << record({"a=1", "a=2"}) << -1 << Entries{{"a", "2"}};
    QTest::newRow("keys-are-case-sensitive") << record({"Class=x", "class=y"}) << -1
                                             << Entries{{"Class", "x"}, {"class", "y"}};
    QTest::newRow("utf8-text") << record({"name=Caf\xc3\xa9"}) << -1
                               << Entries{{"name", QString::fromUtf8("Caf\xc3\xa9")}};
    // Four bytes are the length octet and a=1 exactly; the second string lies beyond the given
    // length and must not be read.
    QTest::newRow("length-shorter-than-data")
        << record({"a=1", "b=2"}) << 4 << Entries{{"a", "1"}};
}

void TestBonjourInfo::unpack()
{
    QFETCH(QByteArray, data);
    QFETCH(int, length);
    QFETCH(Entries, expected);

    BonjourInfo info;
    info.unpackTextRecord(data.constData(), length == -1 ? data.size() : length);
    QCOMPARE(info.textRecords, expected);
}

void TestBonjourInfo::unpackMergesIntoExistingKeys()
{
    BonjourInfo info;
    const QByteArray first = record({"b=old", "c=keep"});
    info.unpackTextRecord(first.constData(), first.size());
    const QByteArray second = record({"a=1", "b=new"});
    info.unpackTextRecord(second.constData(), second.size());
    // Unpacking adds to the map without clearing it: b is overwritten, c survives from the first
    // record. The extra parentheses keep the macro from splitting the braces at their commas.
    QCOMPARE(info.textRecords, (Entries{{"a", "1"}, {"b", "new"}, {"c", "keep"}}));
}

void TestBonjourInfo::flagDiffersFromAbsentKey()
{
    BonjourInfo flagged;
    const QByteArray data = record({"flag"});
    flagged.unpackTextRecord(data.constData(), data.size());
    QVERIFY(flagged.textRecords.contains("flag"));
    QVERIFY(flagged.textRecord("flag").isNull());
    QVERIFY(BonjourInfo().textRecord("flag").isNull());
    // textRecord gives a null string both for a key without "=" and for a missing key, so the
    // comparison has to look at which keys are present, not just at their values.
    QVERIFY(!flagged.textMatches(BonjourInfo()));
    QVERIFY(flagged.textMatches(flagged));
}

void TestBonjourInfo::accessorsReadTheirKeys()
{
    BonjourInfo info;
    const QByteArray data = record({"class=Cam", "name=Model X", "internal version= 1.2 ",
                                    "release version=3", "unique id=00ff"});
    info.unpackTextRecord(data.constData(), data.size());
    QCOMPARE(info.familyName(), QStringLiteral("Cam"));
    QCOMPARE(info.modelName(), QStringLiteral("Model X"));
    QCOMPARE(info.firmwareVersions(), QStringLiteral(" 1.2 ")); // not trimmed
    QCOMPARE(info.releaseVersion(), QStringLiteral("3"));
    QCOMPARE(info.uniqueId(), QStringLiteral("00ff"));
    QVERIFY(info.textRecord("Class").isNull());

    // Identity, address and the announced flag play no part in the comparison.
    BonjourInfo other(BonjourDevice("other", "_x._tcp.", "local."), QStringLiteral("10.0.0.1"));
    other.textRecords = info.textRecords;
    other.announced = true;
    QVERIFY(info.textMatches(other));
    other.textRecords["name"] = QStringLiteral("Model Y");
    QVERIFY(!info.textMatches(other));
}

void TestBonjourInfo::constructorsAndCopy()
{
    const BonjourInfo empty;
    QVERIFY(empty.serviceName().empty());
    QVERIFY(empty.ipAddress.isEmpty());
    QVERIFY(!empty.announced);

    // The name goes in as UTF-8 bytes: deviceName decodes them to text, while serviceName hands
    // back the same bytes.
    BonjourInfo info(BonjourDevice("Caf\xc3\xa9", "_orvandella._tcp.", "local."), QStringLiteral("192.168.1.20"));
    QCOMPARE(info.deviceName(), QString::fromUtf8("Caf\xc3\xa9"));
    QCOMPARE(info.serviceName(), std::string("Caf\xc3\xa9"));
    QVERIFY(!info.announced);
    info.announced = true;
    info.textRecords["a"] = QStringLiteral("1");
    const BonjourInfo copy(info);
    QVERIFY(copy.announced);
    QCOMPARE(copy.ipAddress, QStringLiteral("192.168.1.20"));
    QVERIFY(copy.device == info.device);
    QVERIFY(copy.textMatches(info));
}

QTEST_APPLESS_MAIN(TestBonjourInfo)
#include "tst_bonjourinfo.moc"
