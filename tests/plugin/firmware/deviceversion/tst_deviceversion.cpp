/*
 * Runs DeviceVersion against a simulated device and checks both the values it returns and the
 * requests it sends to get them. A case builds a Rig, sets the processor mode or rewrites EEPROM
 * areas, and then asks for the release, FPGA or processor version. A ready processor answers
 * directly; otherwise the values come from the EEPROM, where the processor checksum is found by
 * scanning for a marker. The request log is shared by everything that talks to the device, so it
 * is cleared just before the calls whose traffic is counted.
 */
#include "deviceversion.h"
#include "firmwarerig.h"

#include <QtTest>

#include <cstring>

using namespace SimFixtures;
using OVD::Pixavon::FirmwareUpdate::DeviceVersion;
using Firmware = SimulatorPresets::Firmware;
using CpuMode = SimulatedPixavon::CpuMode;

// Qt Test keeps column values in QVariant, which needs these enums declared as metatypes.
Q_DECLARE_METATYPE(Firmware)
Q_DECLARE_METATYPE(CpuMode)

namespace {

// Builds what the scan looks for: the marker followed directly by the checksum, highest byte
// first, so 0xC0FFEE42 is stored as C0 FF EE 42.
std::vector<uint8_t> markerWithChecksum(uint32_t checksum)
{
    std::vector<uint8_t> bytes(Demo::kChecksumMarker, Demo::kChecksumMarker + Demo::kChecksumMarkerLength);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(uint8_t(checksum >> shift));
    return bytes;
}

} // namespace

class tst_DeviceVersion : public QObject {
    Q_OBJECT

private slots:
    void sources_data()
    {
        QTest::addColumn<Firmware>("firmware");
        QTest::addColumn<CpuMode>("mode");
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("fpga");
        QTest::addColumn<QString>("cpu");
        QTest::newRow("1.1, processor answers") << Firmware::Older << CpuMode::Normal << "1.1" << "0x105" << "0x570b4da3";
        // The release comes from the known processor checksum, the rest from the EEPROM.
        QTest::newRow("1.1, processor not ready") << Firmware::Older << CpuMode::NotReady << "1.1" << "0x105" << "0x570b4da3";
        QTest::newRow("1.2, processor answers") << Firmware::Current << CpuMode::Normal << "1.2" << "0x106" << "0x6a1c93e5";
        // Unknown checksum: the release comes from the constants area.
        QTest::newRow("1.2, processor not ready") << Firmware::Current << CpuMode::NotReady << "1.2" << "0x106" << "0x6a1c93e5";
        QTest::newRow("1.2, processor silent") << Firmware::Current << CpuMode::Silent << "1.2" << "0x106" << "0x6a1c93e5";
    }

    void sources()
    {
        QFETCH(Firmware, firmware);
        QFETCH(CpuMode, mode);
        QFETCH(QString, release);
        QFETCH(QString, fpga);
        QFETCH(QString, cpu);
        Rig rig(makeDevice(firmware));
        QVERIFY(rig.announced());
        // The mode is changed only after the device has announced itself, and before DeviceVersion
        // first asks anything.
        rig.pixavon->setCpuMode(mode);
        rig.pixavon->clearRequestLog();
        DeviceVersion version(*rig.device());
        std::string text;
        QVERIFY(version.get(DeviceVersion::Release, text));
        QCOMPARE(QString::fromStdString(text), release);
        QVERIFY(version.get(DeviceVersion::FPGA, text));
        QCOMPARE(QString::fromStdString(text), fpga);
        QVERIFY(version.get(DeviceVersion::CPU, text));
        QCOMPARE(QString::fromStdString(text), cpu);
        // Counted over all three get() calls together, so one needless EEPROM session in any of
        // them fails the row.
        const int sessions = countRequests(*rig.pixavon, 49);
        QVERIFY2(mode == CpuMode::Normal ? sessions == 0 : sessions > 0, "the EEPROM is read only when the processor cannot answer");
        QVERIFY(!rig.pixavon->sessionOpen());
        // The protocol question goes to a ready processor once, whether or not it answered: a
        // silent one is not waited for again by the same device object.
        int protocolQuestions = 0;
        for (const auto& entry : rig.pixavon->vendorRequests()) {
            const std::vector<uint8_t> readProtocolVersion = {0x00, 0x00, 0x00, 0x40};
            protocolQuestions += entry.setup.bRequest == 82 && entry.setup.wValue == 0x30 && entry.data == readProtocolVersion;
        }
        // A processor that is not ready must not be asked at all. In the other modes the three
        // get() calls share one question.
        QCOMPARE(protocolQuestions, mode == CpuMode::NotReady ? 0 : 1);
    }

    // No processor, erased constants, a checksum of no known release: no release at all.
    void releaseUnknown()
    {
        // The current firmware is needed here: the older one's checksum is a known one and would
        // still give release 1.1.
        Rig rig(makeDevice(Firmware::Current));
        rig.pixavon->setCpuMode(CpuMode::NotReady);
        QVERIFY(rig.pixavon->writeEepromBytes(0, Demo::kConstantsAddress, std::vector<uint8_t>(64, 0xFF)));
        DeviceVersion version(*rig.device());
        std::string text = "untouched";
        QVERIFY(!version.get(DeviceVersion::Release, text));
        // A failed get() leaves the caller's text as it was.
        QCOMPARE(text, std::string("untouched"));
        uint32_t value = 0;
        QVERIFY(version.get(DeviceVersion::CPU, value)); // the checksum itself is still there
        QCOMPARE(value, 0x6A1C93E5u);
    }

    void markerPlacement_data()
    {
        QTest::addColumn<int>("offset"); // of the marker from the part's start
        QTest::addColumn<int>("reads");
        QTest::newRow("first read") << 0x100 << 1;
        // The scan reads windows of 0x8000 bytes. Here 10 bytes of the 24-byte marker end the
        // first window and 14 begin the second, so a search of each window alone would miss it.
        QTest::newRow("straddles two reads") << 0x8000 - 10 << 2;
        // The marker and two checksum bytes fit in the first window; the other two bytes need the
        // second read.
        QTest::newRow("checksum past the window end") << 0x8000 - 24 - 2 << 2;
        // The whole marker is in the first window, but all four checksum bytes lie in the second.
        QTest::newRow("marker ends the window") << 0x8000 - 24 << 2;
        // Two windows cover 0x10000 bytes, so the marker starts 5 bytes into the third.
        QTest::newRow("third read") << 0x10005 << 3;
    }

    void markerPlacement()
    {
        QFETCH(int, offset);
        QFETCH(int, reads);
        Rig rig(makeDevice(Firmware::Older));
        rig.pixavon->setCpuMode(CpuMode::NotReady);
        // The zeros overwrite the start of the processor part, so that a marker already there
        // cannot be found before the planted one.
        std::vector<uint8_t> area(0x20000, 0x00);
        const std::vector<uint8_t> marker = markerWithChecksum(0xC0FFEE42);
        std::copy(marker.begin(), marker.end(), area.begin() + offset);
        QVERIFY(rig.pixavon->writeEepromBytes(0, Demo::kCpuAddress, area));
        rig.pixavon->clearRequestLog();
        DeviceVersion version(*rig.device());
        uint32_t value = 0;
        QVERIFY(version.get(DeviceVersion::CPU, value));
        QCOMPARE(value, 0xC0FFEE42u);
        QCOMPARE(countRequests(*rig.pixavon, 58), reads);
    }

    // Without a marker the scan stops, failing, at the end of the EEPROM.
    void scanEndsAtEepromEnd()
    {
        Rig rig(makeDevice(Firmware::Older));
        rig.pixavon->setCpuMode(CpuMode::NotReady);
        const uint64_t size = rig.pixavon->eepromGeometry(0).size;
        // Erases from the processor part to the end of the EEPROM, leaving no marker for the scan
        // to find.
        QVERIFY(rig.pixavon->writeEepromBytes(0, Demo::kCpuAddress, std::vector<uint8_t>(size - Demo::kCpuAddress, 0xFF)));
        rig.pixavon->clearRequestLog();
        DeviceVersion version(*rig.device());
        uint32_t value = 0;
        QVERIFY(!version.get(DeviceVersion::CPU, value));
        int reads = 0;
        for (const auto& entry : rig.pixavon->vendorRequests()) {
            if (entry.setup.bRequest != 58)
                continue;
            ++reads;
            // The first four data bytes hold the page number, lowest byte first, in pages of 256
            // bytes: page 0x200 is address 0x20000. Widening before the multiplication keeps a
            // large page from wrapping round to a small address.
            const uint32_t page = uint32_t(entry.data[0] | entry.data[1] << 8 | entry.data[2] << 16 | entry.data[3] << 24);
            QVERIFY(uint64_t(page) * 256 < size);
        }
        // One read for each step: stopping early or reading a window twice would change the count.
        QCOMPARE(reads, int((size - Demo::kCpuAddress) / DeviceVersion::kScanStep));
    }

    void cached()
    {
        Rig rig(makeDevice(Firmware::Older));
        rig.pixavon->setCpuMode(CpuMode::NotReady);
        DeviceVersion version(*rig.device());
        uint32_t first = 0, second = 0;
        for (DeviceVersion::Type type : {DeviceVersion::Release, DeviceVersion::FPGA, DeviceVersion::CPU}) {
            QVERIFY(version.get(type, first));
            // Cleared after the first get(), which may use the device, so that only the repeated
            // one is measured.
            rig.pixavon->clearRequestLog();
            QVERIFY(version.get(type, second));
            QCOMPARE(second, first);
            QVERIFY2(rig.pixavon->requestLog().empty(), "a cached value needs no device traffic");
        }
        version.reset();
        rig.pixavon->clearRequestLog();
        // After reset() the value must be fetched from the device again.
        QVERIFY(version.get(DeviceVersion::FPGA, second));
        QVERIFY(!rig.pixavon->requestLog().empty());
    }

    void formats_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<uint>("value");
        QTest::addColumn<QString>("text");
        // Each byte is one number, highest first. Zero bytes at the end are dropped down to two
        // numbers, but a zero before a non-zero byte stays, as in 1.0.0.4.
        QTest::newRow("release 1.2") << 0 << 0x01020000u << "1.2";
        QTest::newRow("release 1.2.3") << 0 << 0x01020300u << "1.2.3";
        QTest::newRow("release 1.2.3.4") << 0 << 0x01020304u << "1.2.3.4";
        QTest::newRow("release 1.0.0.4") << 0 << 0x01000004u << "1.0.0.4";
        QTest::newRow("fpga 7") << 1 << 7u << "0x07";
        QTest::newRow("fpga 0x1234") << 1 << 0x1234u << "0x1234";
        QTest::newRow("cpu 0xABC") << 2 << 0xABCu << "0x00000abc";
    }

    void formats()
    {
        QFETCH(int, type);
        QFETCH(uint, value);
        QFETCH(QString, text);
        // The second argument is the least number of hex digits: 7 is padded to 0x07, while 0x1234
        // is not cut to two.
        const std::string got = type == 0 ? DeviceVersion::formatRelease(value) : DeviceVersion::formatHex(value, type == 1 ? 2 : 8);
        QCOMPARE(QString::fromStdString(got), text);
    }

    void parts()
    {
        Rig rig(makeDevice(Firmware::Older));
        DeviceVersion version(*rig.device());
        QCOMPARE(version.getFirmwarePartForType(DeviceVersion::Release)->address, Demo::kConstantsAddress);
        QCOMPARE(QString(version.getFirmwarePartForType(DeviceVersion::FPGA)->description), QStringLiteral("FPGA"));
        QCOMPARE(version.getFirmwarePartForType(DeviceVersion::CPU)->address, Demo::kCpuAddress);
        // 3 lies just past the three types in use: it has no part, and get() must fail for it.
        QVERIFY(version.getFirmwarePartForType(DeviceVersion::Type(3)) == nullptr);
        std::string text;
        QVERIFY(!version.get(DeviceVersion::Type(3), text));
    }
};

QTEST_GUILESS_MAIN(tst_DeviceVersion)
#include "tst_deviceversion.moc"
