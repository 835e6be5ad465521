// The named simulator set-ups and their selection through PIXAVON_SIMULATOR.

#include "demofirmware.h"
#include "simulatorpresets.h"

#include <QtTest>

#include <cstdlib>
#include <set>

using namespace OVD::Sim;
namespace DF = OVD::Pixavon::DemoFirmware;

class tst_SimulatorPresets : public QObject {
    Q_OBJECT

private slots:
    void presets_data();
    void presets();
    void environment();
};

void tst_SimulatorPresets::presets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("devices");
    QTest::addColumn<uint32_t>("release");  // in the constants area; 0: erased
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("warned");

    QTest::newRow("older-realistic") << "older-realistic" << 1 << 0x01010000u << 1.0 << false;
    QTest::newRow("older") << "older" << 1 << 0x01010000u << 0.0 << false;
    QTest::newRow("current") << "current" << 1 << 0x01020000u << 0.0 << false;
    QTest::newRow("current-realistic") << "current-realistic" << 1 << 0x01020000u << 1.0 << false;
    QTest::newRow("two") << "two" << 2 << 0x01010000u << 0.0 << false;
    QTest::newRow("blank") << "blank" << 1 << 0u << 0.0 << false;
    QTest::newRow("unknown name") << "no-such-preset" << 1 << 0x01010000u << 0.0 << true;
}

void tst_SimulatorPresets::presets()
{
    QFETCH(QString, name);
    QFETCH(int, devices);
    QFETCH(uint32_t, release);
    QFETCH(double, scale);
    QFETCH(bool, warned);

    std::string warning;
    auto bus = SimulatorPresets::createBus(name.toStdString(), &warning);
    QCOMPARE(warning.empty(), !warned);
    if (warned)
        QVERIFY2(QString::fromStdString(warning).contains(name), warning.c_str());
    const auto list = bus->devices();
    QCOMPARE(int(list.size()), devices);
    std::set<SimulatedPixavon::Uuid> uuids;
    for (const auto& function : list) {
        auto pixavon = std::dynamic_pointer_cast<SimulatedPixavon>(function);
        QVERIFY(pixavon);
        uuids.insert(pixavon->uuid());
        QCOMPARE(pixavon->timing().scale, scale);
        const std::vector<uint8_t> constants = pixavon->readEepromBytes(0, DF::kConstantsAddress, 8);
        const uint32_t stamped = uint32_t(constants[4]) | uint32_t(constants[5]) << 8 |
                                 uint32_t(constants[6]) << 16 | uint32_t(constants[7]) << 24;
        QCOMPARE(release ? stamped : uint32_t(constants[0]), release ? release : 0xFFu);
        // The serial string is the one the Sonix image carries.
        const DF::Serial serial = DF::serialFromUuid(pixavon->uuid());
        QVERIFY(pixavon->serialNumber() == std::u16string(serial.begin(), serial.end()));
        if (release) {
            const std::vector<uint8_t> patched = pixavon->readEepromBytes(0, DF::kSonixSerialOffset, 2);
            QCOMPARE(uint16_t(patched[0]), serial[0]);
        }
    }
    QCOMPARE(int(uuids.size()), devices);
}

void tst_SimulatorPresets::environment()
{
    SimulatedBus::uninstall();
    qputenv("PIXAVON_SIMULATOR", "");
    QVERIFY(!SimulatorPresets::installFromEnvironment());
    QVERIFY(!SimulatedBus::installed());

    qputenv("PIXAVON_SIMULATOR", "two");
    auto bus = SimulatorPresets::installFromEnvironment();
    QVERIFY(bus);
    QVERIFY(SimulatedBus::installed() == bus);
    QCOMPARE(bus->devices().size(), size_t(2));
    // An installed bus wins over the variable.
    qputenv("PIXAVON_SIMULATOR", "older");
    QVERIFY(SimulatorPresets::installFromEnvironment() == bus);
    SimulatedBus::uninstall();
    qunsetenv("PIXAVON_SIMULATOR");
}

QTEST_GUILESS_MAIN(tst_SimulatorPresets)
#include "tst_simulatorpresets.moc"
