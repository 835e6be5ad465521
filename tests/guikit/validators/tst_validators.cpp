/*
 * Feeds texts from data tables to each validator and compares the returned state. The check()
 * helper makes the call for the tables, and the two length-limited validators share a column
 * layout that adds a size and flags to each row. The port rules are tested on the object from
 * SharedValidators, whose identity is checked at the end. Cursor handling has its own test,
 * because check() drops the position.
 */
#include "exfatfilenamevalidator.h"
#include "ipaddressvalidator.h"
#include "maxutf8lengthvalidator.h"
#include "nonemptyvalidator.h"
#include "sharedvalidators.h"
#include "unsignedintvalidator.h"
#include "validatorflags.h"

#include <QtTest>

// Lets the state be a column type for addColumn() and QFETCH. It has to stand before their first
// use with this type.
Q_DECLARE_METATYPE(QValidator::State)

// The kit's validators decide what a field lets in (Invalid), what it holds but cannot commit
// (Intermediate) and what it commits (Acceptable).
class TestValidators : public QObject
{
    Q_OBJECT

private slots:
    void nonEmpty_data();
    void nonEmpty();
    void utf8Length_data();
    void utf8Length();
    void exFatName_data();
    void exFatName();
    void ipAddress_data();
    void ipAddress();
    void ipAddressKeepsCursorOnPartialText();
    void port_data();
    void port();
    void sharedObjects();
};

namespace {
const auto Invalid = QValidator::Invalid;
const auto Intermediate = QValidator::Intermediate;
const auto Acceptable = QValidator::Acceptable;

// Takes the text by value because validate() may rewrite the string it is given. The cursor stands
// at the end, as after typing, and only the state is returned.
QValidator::State check(const QValidator& validator, QString text)
{
    int pos = text.size();
    return validator.validate(text, pos);
}

// The letter is one byte in UTF-8, so the count is the length in characters and in bytes alike.
QString bytes(int count) { return QString(count, QLatin1Char('a')); }

// Rows must stream their values in this order: size, flags, text, expected state.
void addColumns()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QValidator::State>("expected");
}
} // namespace

void TestValidators::nonEmpty_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QValidator::State>("expected");
    QTest::newRow("empty") << "" << Intermediate;
    // Nothing is trimmed, so a single space counts as text.
    QTest::newRow("space") << " " << Acceptable;
    QTest::newRow("word") << "abc" << Acceptable;
}

void TestValidators::nonEmpty()
{
    QFETCH(QString, text);
    QFETCH(QValidator::State, expected);
    QCOMPARE(check(NonEmptyValidator(), text), expected);
}

void TestValidators::utf8Length_data()
{
    addColumns();
    using namespace ValidatorFlags;
    const QString eAcute = QString(QChar(0x00E9));        // two bytes in UTF-8
    const QString euro = QString(QChar(0x20AC));          // three bytes
    // The size is that of a buffer with one byte kept back, so 32 allows 31 bytes.
    QTest::newRow("31 bytes fit a 32-byte buffer") << 32 << 0 << bytes(31) << Acceptable;
    QTest::newRow("32 bytes do not") << 32 << 0 << bytes(32) << Invalid;
    QTest::newRow("two-byte char counts two: 29+2") << 32 << 0 << bytes(29) + eAcute << Acceptable;
    // Only 31 characters, but 30 + 2 = 32 bytes, one over the maximum. A check on the character
    // count would let it through.
    QTest::newRow("two-byte char counts two: 30+2") << 32 << 0 << bytes(30) + eAcute << Invalid;
    QTest::newRow("three-byte char: 28+3") << 32 << 0 << bytes(28) + euro << Acceptable;
    QTest::newRow("empty, flags 0") << 32 << 0 << "" << Intermediate;
    QTest::newRow("leading space, flags 0") << 32 << 0 << " name" << Invalid;
    // A trailing space is only Intermediate because it may become an inner one: "my " is a step on
    // the way to "my name". Typing on cannot cure a leading space, so that is refused at once.
    QTest::newRow("trailing space, flags 0") << 32 << 0 << "name " << Intermediate;
    QTest::newRow("inner space") << 32 << 0 << "my name" << Acceptable;
    // With 7 the bits for empty text, a leading space and a trailing space are all set, so these
    // three rows turn Acceptable.
    QTest::newRow("empty, flags 7") << 32 << 7 << "" << Acceptable;
    QTest::newRow("leading space, flags 7") << 32 << 7 << " name" << Acceptable;
    QTest::newRow("trailing space, flags 7") << 32 << 7 << "name " << Acceptable;
    QTest::newRow("leading tab") << 32 << 0 << "\tname" << Invalid;
    // More than the plain space counts as white space here: tab, U+00A0, U+0085 and U+2003 follow
    // the same rules at the ends.
    QTest::newRow("leading no-break space") << 32 << 0 << QString(QChar(0x00A0)) + "name" << Invalid;
    QTest::newRow("trailing U+0085") << 32 << 0 << "name" + QString(QChar(0x0085)) << Intermediate;
    QTest::newRow("trailing em space (Qt's space)") << 32 << 0 << "name" + QString(QChar(0x2003)) << Intermediate;
    // The flag clears the leading space only, and the trailing one still holds the text back.
    QTest::newRow("leading space allowed only") << 32 << int(AllowLeadingSpace) << " name " << Intermediate;
    // A size of 4 leaves 3 bytes, and no flag lifts the length limit.
    QTest::newRow("too long beats empty-allowed") << 4 << int(AllowEmpty) << "abcd" << Invalid;
    QTest::newRow("file-name specials are fine here") << 32 << 0 << "a:b*c" << Acceptable;
}

void TestValidators::utf8Length()
{
    QFETCH(int, size);
    QFETCH(int, flags);
    QFETCH(QString, text);
    QFETCH(QValidator::State, expected);
    const MaxUtf8LengthValidator validator(size, flags);
    QCOMPARE(validator.maximum(), size - 1);
    QCOMPARE(check(validator, text), expected);
}

void TestValidators::exFatName_data()
{
    addColumns();
    using namespace ValidatorFlags;
    QTest::newRow("plain name") << 16 << 0 << "Photos 2024" << Acceptable;
    QTest::newRow("15 characters fit 16") << 16 << 0 << bytes(15) << Acceptable;
    QTest::newRow("16 characters do not") << 16 << 0 << bytes(16) << Invalid;
    QTest::newRow("empty, flags 0") << 16 << 0 << "" << Intermediate;
    QTest::newRow("empty, flags 1") << 16 << 1 << "" << Acceptable;
    QTest::newRow("leading space") << 16 << 0 << " a" << Invalid;
    QTest::newRow("trailing space") << 16 << 0 << "a " << Intermediate;
    QTest::newRow("trailing space allowed") << 16 << 4 << "a " << Acceptable;
    QTest::newRow("colon") << 16 << 0 << "a:b" << Invalid;
    QTest::newRow("colon with flag 8") << 16 << 8 << "a:b" << Acceptable;
    // Each character stands between two letters, as in "a*b", so the rules for the first and last
    // place cannot decide the result.
    for (const char* c : {"*", "/", "\\", "\"", ">", "<", "|", "?"})
        QTest::newRow(qPrintable(QStringLiteral("special %1").arg(c))) << 16 << 0 << QString("a%1b").arg(c) << Invalid;
    // Flag 8 admits the colon but does not widen the range: U+00E9 lies above 0x7F, the highest
    // character accepted.
    QTest::newRow("e-acute even with flag 8") << 16 << 8 << "caf" + QString(QChar(0x00E9)) << Invalid;
    // 15 sets all four flag bits, and a control character is still refused.
    QTest::newRow("control character") << 16 << 15 << "a\x01" << Invalid;
    QTest::newRow("DEL is the top of the range") << 16 << 0 << "a\x7f" << Acceptable;
    // A forbidden character must not slip in behind a trailing space (Intermediate would let it
    // into the field).
    QTest::newRow("colon then trailing space") << 16 << 0 << "a: " << Invalid;
    QTest::newRow("e-acute then trailing space") << 16 << 0 << QString(QChar(0x00E9)) + " " << Invalid;
}

void TestValidators::exFatName()
{
    QFETCH(int, size);
    QFETCH(int, flags);
    QFETCH(QString, text);
    QFETCH(QValidator::State, expected);
    QCOMPARE(check(ExFatFileNameValidator(size, flags), text), expected);
}

void TestValidators::ipAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QValidator::State>("expected");
    QTest::newRow("complete") << "10.0.0.1" << Acceptable;
    QTest::newRow("top octets") << "255.255.255.255" << Acceptable;
    // Zeros in front are fine as long as the octet has no more than three digits.
    QTest::newRow("leading zeros") << "010.001.0.01" << Acceptable;
    QTest::newRow("zero address") << "0.0.0.0" << Acceptable;
    QTest::newRow("two octets") << "10.0" << Intermediate;
    QTest::newRow("trailing dot") << "192.168." << Intermediate;
    // An empty octet can still be filled in, so the text may stay in the field but cannot be
    // committed.
    QTest::newRow("empty octet") << "1..2" << Intermediate;
    QTest::newRow("only dots") << "..." << Intermediate;
    QTest::newRow("empty") << "" << Intermediate;
    QTest::newRow("octet 256") << "10.0.0.256" << Invalid;
    QTest::newRow("octet 300") << "192.168.1.300" << Invalid;
    QTest::newRow("five octets") << "1.2.3.4.5" << Invalid;
    // The fourth dot opens a fifth octet, and nothing typed after it could make the address valid.
    QTest::newRow("four dots") << "1.2.3.4." << Invalid;
    QTest::newRow("letters") << "10.0.a.1" << Invalid;
    QTest::newRow("four digits") << "1000" << Invalid;
    QTest::newRow("space") << "10.0.0.1 " << Invalid;
}

void TestValidators::ipAddress()
{
    QFETCH(QString, text);
    QFETCH(QValidator::State, expected);
    QCOMPARE(check(IpAddressValidator(), text), expected);
}

void TestValidators::ipAddressKeepsCursorOnPartialText()
{
    IpAddressValidator validator;
    QString text = QStringLiteral("1..2");
    // Puts the cursor after the first digit instead of at the end, so a validator that moved it
    // would be noticed.
    int pos = 1;
    QCOMPARE(validator.validate(text, pos), Intermediate);
    QCOMPARE(pos, 1);
}

void TestValidators::port_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QValidator::State>("expected");
    QTest::newRow("zero") << "0" << Invalid;
    // A zero in front is refused outright, though the number 80 alone would merely be too small.
    QTest::newRow("leading zero") << "080" << Invalid;
    QTest::newRow("sign") << "-1" << Invalid;
    QTest::newRow("plus") << "+8080" << Invalid;
    QTest::newRow("empty") << "" << Intermediate;
    QTest::newRow("in range") << "8080" << Acceptable;
    // Both ends of the range, 1024 and 49151, belong to it.
    QTest::newRow("bottom") << "1024" << Acceptable;
    QTest::newRow("top") << "49151" << Acceptable;
}

void TestValidators::port()
{
    QFETCH(QString, text);
    QFETCH(QValidator::State, expected);
    QCOMPARE(check(*SharedValidators::ipPort(), text), expected);
}

void TestValidators::sharedObjects()
{
    // Below and above the range the answer is the integer validator's own.
    const QIntValidator plain(1024, 49151);
    // Compares with a plain QIntValidator instead of naming states, so the test does not fix how
    // Qt rates a number such as 1 that could still grow into the range. The text doubles as the
    // failure message.
    for (const char* text : {"1023", "1", "49152", "99999", "123456"})
        QVERIFY2(check(*SharedValidators::ipPort(), text) == check(plain, text), text);
    // The standard verifier and the address field each have their own address validator.
    QVERIFY(SharedValidators::ipAddress() != SharedValidators::ipAddressEdit());
    // Repeated calls must return the same object, so these compare pointers.
    QCOMPARE(SharedValidators::ipAddress(), SharedValidators::ipAddress());
    QCOMPARE(SharedValidators::nonEmpty(), SharedValidators::nonEmpty());
}

// Validators need no window, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestValidators)
#include "tst_validators.moc"
