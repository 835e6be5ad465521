/*
 * Checks that the demo firmware builder makes images the update engine itself accepts. For each
 * generation a set is built in memory, and its Sonix image, processor image and constants sector
 * are read back with the engine's own verifier, its checksum marker and the byte order of each
 * field. The EEPROM test lays the same set out for one UUID and compares the regions with the set
 * and their addresses with the engine's part table. Each test builds its own sets, so the tests
 * share no state and need no particular order.
 */
#include "demofirmware.h"
#include "firmwarepart.h"
#include "sonix.h"

#include <QtTest>

#include <algorithm>

using namespace OVD::Pixavon::DemoFirmware;
namespace Engine = OVD::Pixavon::FirmwareUpdate;

// QTest stores table cells by metatype, so the type has to be declared before a column of it is
// added. The macro specialises a template and so stands at global scope.
Q_DECLARE_METATYPE(Generation)

namespace {

// Offset of the byte after the checksum marker, or -1.
long checksumOffset(const std::vector<uint8_t>& image)
{
    const auto* marker = reinterpret_cast<const uint8_t*>(Engine::kEmbeddedChecksumMarker);
    const auto at = std::search(image.begin(), image.end(), marker, marker + Engine::kEmbeddedChecksumMarkerLength);
    // The first match counts. A marker found at 100 that is 8 bytes long would give 108, the first
    // checksum byte.
    return at == image.end() ? -1 : long(at - image.begin()) + long(Engine::kEmbeddedChecksumMarkerLength);
}

// The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24 does
// not fit. The bytes 57 0B 4D A3 give 0x570B4DA3.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

} // namespace

class tst_DemoFirmware : public QObject {
    Q_OBJECT

private slots:
    void sets_data()
    {
        QTest::addColumn<Generation>("generation");
        QTest::addColumn<uint>("release");
        QTest::newRow("older") << Generation::Older << 0x01010000u;
        QTest::newRow("current") << Generation::Current << 0x01020000u;
    }

    // Each image carries what the engine reads from it, in the layout the engine expects.
    void sets()
    {
        QFETCH(Generation, generation);
        QFETCH(uint, release);
        const FirmwareSet set = makeFirmwareSet(generation);
        QCOMPARE(set.release, uint32_t(release));

        QVERIFY(set.sonix.size() >= Engine::Sonix::kMinimumImageLength);
        uint32_t stored = 0, computed = 0;
        QVERIFY2(Engine::Sonix::verifyFirmware(set.sonix.data(), uint32_t(set.sonix.size()), &stored, &computed),
                 qPrintable(QString("stored %1 computed %2").arg(stored, 0, 16).arg(computed, 0, 16)));
        QCOMPARE(uint32_t(set.sonix[2] << 8 | set.sonix[3]), uint32_t(set.sonixVersion));

        const long at = checksumOffset(set.cpu);
        // With no marker the offset is -1. The mismatch ends the test here, before the cast to
        // size_t below could turn it into a huge index.
        QCOMPARE(at, long(set.cpuChecksumOffset));
        QCOMPARE(be32(&set.cpu[size_t(at)]), set.cpuChecksum);
        if (generation == Generation::Older)
            QCOMPARE(set.cpuChecksum, 0x570B4DA3u); // the processor checksum that means release 1.1

        QCOMPARE(set.constants.size(), size_t(kSectorSize));
        QCOMPARE(le32(&set.constants[0]), 0u);
        // The release is stored low byte first, unlike the processor checksum: 00 00 01 01 reads
        // as 0x01010000.
        QCOMPARE(le32(&set.constants[4]), set.release);

        // The same input always makes the same bytes.
        const FirmwareSet again = makeFirmwareSet(generation);
        QVERIFY(again.sonix == set.sonix && again.cpu == set.cpu && again.constants == set.constants);
    }

    void releasesDiffer()
    {
        const FirmwareSet older = makeFirmwareSet(Generation::Older);
        const FirmwareSet current = makeFirmwareSet(Generation::Current);
        QVERIFY(older.sonixVersion != current.sonixVersion);
        QVERIFY(older.cpuChecksum != current.cpuChecksum);
        QVERIFY(older.cpu != current.cpu);
        QVERIFY(older.sonix != current.sonix);
    }

    void eeprom()
    {
        const std::array<uint8_t, 16> uuid = {1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
        const Serial serial = serialFromUuid(uuid);
        uint16_t engineSerial[20];
        Engine::Sonix::serialFromUUIDBytes(uuid.data(), engineSerial);
        // The engine's own conversion is the reference. The comparison runs over the length of
        // serial, so serial must not be longer than the 20 units of engineSerial.
        QVERIFY(std::equal(serial.begin(), serial.end(), engineSerial));

        const FirmwareSet set = makeFirmwareSet(Generation::Older);
        const std::vector<uint8_t> bytes = makeEeprom(Generation::Older, uuid);
        QCOMPARE(bytes.size(), size_t(kEepromSize));
        const Engine::FirmwarePart* parts = Engine::GetFirmwareParts(kProductId);
        // Ties the builder's addresses to the engine's table, so moving a part on one side alone
        // fails here.
        QCOMPARE(parts[kSonixResourceId].address, kSonixAddress);
        QCOMPARE(parts[kCpuResourceId].address, kCpuAddress);
        QCOMPARE(parts[3].address, kConstantsAddress);

        // The Sonix image differs from the package image only in the serial and the CRC.
        std::vector<uint8_t> sonix(bytes.begin(), bytes.begin() + long(set.sonix.size()));
        QVERIFY(Engine::Sonix::verifyFirmware(sonix.data(), uint32_t(sonix.size()), nullptr, nullptr));
        // A USB string descriptor counts its own two header bytes: 2 + 20 characters * 2 bytes =
        // 42.
        QCOMPARE(int(sonix[Engine::Sonix::kSerialLengthOffset]), 42);
        QCOMPARE(int(sonix[Engine::Sonix::kSerialOffset + 18]), int('1'));
        std::vector<uint8_t> generic = set.sonix;
        // Patching the package image separately must reproduce the EEPROM's bytes exactly, so any
        // other difference between the two would show.
        QVERIFY(patchSerial(generic, serial));
        QVERIFY(generic == sonix);

        QVERIFY(std::equal(set.cpu.begin(), set.cpu.end(), bytes.begin() + kCpuAddress));
        QVERIFY(std::equal(set.constants.begin(), set.constants.end(), bytes.begin() + kConstantsAddress));
        QCOMPARE(int(bytes[kCpuAddress + set.cpu.size()]), 0xFF); // the rest stays erased

        // This buffer ends exactly where the constants would begin, so the last part has no room
        // and the layout must be refused.
        std::vector<uint8_t> small(kConstantsAddress, 0xFF);
        QVERIFY(!layOutInEeprom(set, serial, small));
        std::vector<uint8_t> shortSonix = set.sonix;
        // At 100 bytes the image is too short to patch, and patchSerial must report that by
        // returning false.
        shortSonix.resize(100);
        QVERIFY(!patchSerial(shortSonix, serial));
    }
};

QTEST_GUILESS_MAIN(tst_DemoFirmware)
#include "tst_demofirmware.moc"
