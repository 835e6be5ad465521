/*
 * Tests how a Sonix image gets its serial number and how its checksum protects it, with a demo
 * image as the good input. A serial is derived from UUID bytes as 20 UTF-16 characters; patching
 * writes the characters and a length byte into the image and leaves a stored CRC that verification
 * accepts. Verification recomputes the CRC over a 1536-byte block and compares it with the stored
 * one. Each test that changes an image works on its own copy from image(), so rows do not affect
 * each other.
 */
#include "demofirmware.h"
#include "sonix.h"
#include "sonixcrc16.h"

#include <QtTest>

#include <vector>

using namespace OVD::Pixavon::FirmwareUpdate;
namespace Demo = OVD::Pixavon::DemoFirmware;

class tst_Sonix : public QObject {
    Q_OBJECT

    static std::vector<uint8_t> image() { return Demo::makeFirmwareSet(Demo::Generation::Current).sonix; }

private slots:
    void crc_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("expected");
        // "123456789" is the customary CRC check string, and 0x4B37 is the check value of
        // CRC-16/MODBUS. The other rows have the length of the Sonix block, so they exercise both
        // functions.
        QTest::newRow("check value") << QByteArray("123456789") << 0x4B37;
        QTest::newRow("1536 zero bytes") << QByteArray(1536, '\0') << 0x0A6F;
        QTest::newRow("1536 bytes 0xFF") << QByteArray(1536, '\xFF') << 0x633F;
    }

    void crc()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, expected);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        QCOMPARE(int(Crc16Modbus(bytes, static_cast<size_t>(data.size()))), expected);
        // SonixCRC16 reads a full block whatever it is told, so the nine-byte row must not reach
        // it.
        if (data.size() == 1536) {
            uint16_t crc = 0;
            SonixCRC16(&crc, bytes, 0); // the block length is fixed, the argument unused
            QCOMPARE(int(crc), expected);
        }
    }

    // The first two groups of four bytes are read as little-endian numbers, each printed as ten
    // decimal digits with leading zeros. In the second case FF FF FF FF gives 4294967295, and 15
    // CD 5B 07 is 0x075BCD15, giving 0123456789. The first case's non-zero bytes from index 8 on
    // leave no trace. The result has no terminator, hence the explicit length of 20.
    void serialFromUuid()
    {
        uint8_t uuid[16] = {1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22};
        uint16_t serial[20];
        Sonix::serialFromUUIDBytes(uuid, serial);
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t*>(serial), 20), QStringLiteral("00000000010000000002"));
        const uint8_t high[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x15, 0xCD, 0x5B, 0x07};
        Sonix::serialFromUUIDBytes(high, serial);
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t*>(serial), 20), QStringLiteral("42949672950123456789"));
    }

    void patchAndVerify_data()
    {
        QTest::addColumn<int>("characters");
        QTest::addColumn<int>("lengthByte");
        // The length byte is 2 plus two per character: 20 give 42, 2 give 6 and none give 2.
        QTest::newRow("full serial") << 20 << 42;
        QTest::newRow("third character zero") << 2 << 6;
        QTest::newRow("empty serial") << 0 << 2;
    }

    void patchAndVerify()
    {
        QFETCH(int, characters);
        QFETCH(int, lengthByte);
        std::vector<uint8_t> sonix = image();
        QVERIFY(Sonix::verifyFirmware(sonix.data(), uint32_t(sonix.size()), nullptr, nullptr));
        uint16_t serial[20];
        for (int i = 0; i < 20; ++i)
            serial[i] = i < characters ? uint16_t(0x0431 + i) : 0; // wide characters use both bytes
        // With 2 characters the zero is at index 2 and the '9' at index 3, where the image must
        // still read 0: the first zero ends the serial.
        if (characters < 20)
            serial[characters + 1 < 20 ? characters + 1 : 19] = '9'; // after the zero: not copied
        QVERIFY(Sonix::patchFirmware(sonix.data(), uint32_t(sonix.size()), serial));
        QCOMPARE(int(sonix[Sonix::kSerialLengthOffset]), lengthByte);
        // Characters are stored low byte first. Slots after the end must be zero, so nothing of
        // the image's earlier serial remains.
        for (int i = 0; i < 20; ++i) {
            const uint16_t got = uint16_t(sonix[Sonix::kSerialOffset + 2 * i] | sonix[Sonix::kSerialOffset + 2 * i + 1] << 8);
            QCOMPARE(got, i < characters ? serial[i] : uint16_t(0));
        }
        // Different start values, so a verification that never filled them in would fail the
        // comparison below.
        uint32_t stored = 0, computed = 1;
        QVERIFY(Sonix::verifyFirmware(sonix.data(), uint32_t(sonix.size()), &stored, &computed));
        QCOMPARE(stored, computed);
        // The library that makes demo images agrees on the layout.
        Demo::Serial demoSerial{};
        std::copy(serial, serial + 20, demoSerial.begin());
        std::vector<uint8_t> demo = image();
        QVERIFY(Demo::patchSerial(demo, demoSerial));
        // Comparing whole images also shows that patching touched nothing outside the fields both
        // libraries write.
        QVERIFY(demo == sonix);
    }

    // The rows take both edges of the block: offsets 0 and 1535 are covered by the CRC, while -1
    // and 1536 are not. Since a change at 1536 does no harm, the stored CRC cannot begin right
    // after the block.
    void damage_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("valid");
        QTest::newRow("first block byte") << int(Sonix::kConfigOffset) << false;
        QTest::newRow("serial character") << int(Sonix::kSerialOffset + 3) << false;
        QTest::newRow("last block byte") << int(Sonix::kConfigOffset + 1535) << false;
        QTest::newRow("stored crc") << int(Sonix::kCrcOffset + 1) << false;
        QTest::newRow("header version") << 2 << true;
        QTest::newRow("just after the block") << int(Sonix::kConfigOffset + 1536) << true;
        QTest::newRow("before the block") << int(Sonix::kConfigOffset - 1) << true;
    }

    void damage()
    {
        QFETCH(int, offset);
        QFETCH(bool, valid);
        std::vector<uint8_t> sonix = image();
        // XOR flips one bit whatever the byte held, so the image really changes, and a CRC detects
        // any single-bit error.
        sonix[size_t(offset)] ^= 0x20;
        QCOMPARE(Sonix::verifyFirmware(sonix.data(), uint32_t(sonix.size()), nullptr, nullptr), valid);
    }

    // An image too short for the block and its CRC is refused without reading past its end;
    // the copies are exactly that long so the sanitizer would see an overread.
    void shortImage_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("3 bytes") << 3;
        QTest::newRow("ends inside the block") << int(Sonix::kConfigOffset + 100);
        // Only the first of the two CRC bytes is present, the longest image that must still be
        // refused.
        QTest::newRow("one CRC byte missing") << int(Sonix::kCrcOffset + 1);
    }

    void shortImage()
    {
        QFETCH(int, length);
        const std::vector<uint8_t> full = image();
        std::vector<uint8_t> sonix(full.begin(), full.begin() + length);
        // The 7 is a marker: a refused image must leave the caller's stored value unwritten.
        uint32_t stored = 7, computed = 7;
        QVERIFY(!Sonix::verifyFirmware(sonix.data(), uint32_t(length), &stored, &computed));
        QCOMPARE(stored, 7u);
        uint16_t serial[20] = {'1'};
        // A refused patch must also leave the image as it was, with no half-written serial.
        QVERIFY(!Sonix::patchFirmware(sonix.data(), uint32_t(length), serial));
        QVERIFY(std::equal(sonix.begin(), sonix.end(), full.begin()));
    }
};

QTEST_GUILESS_MAIN(tst_Sonix)
#include "tst_sonix.moc"
