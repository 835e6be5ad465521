// The named simulator set-ups and their selection through PIXAVON_SIMULATOR, with the state
// folder, the timing scale and the control pipe that come with it.

#include "demofirmware.h"
#include "simulatorcontrolpipe.h"
#include "simulatorpresets.h"
#include "simulatorstate.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <set>

using namespace OVD::Sim;
namespace DF = OVD::Pixavon::DemoFirmware;

// The variables and the installed bus belong to the whole process, so each test that sets them
// must also clear them before it ends.
class tst_SimulatorPresets : public QObject {
    Q_OBJECT

private slots:
    void presets_data();
    void presets();
    void environment();
    void preparedAhead();
    void stateFolder();
    void controlPipe();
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
    QTest::newRow("none") << "none" << 0 << 0u << 0.0 << false;
    QTest::newRow("not-accessible") << "not-accessible" << 1 << 0x01010000u << 0.0 << false;
    // An unknown name does not fail: it gives one device with the older release, and the warning
    // must quote the name.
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
    // Collects the UUIDs to prove them distinct: if both devices of "two" shared one, the set
    // would hold 1 entry instead of 2.
    std::set<SimulatedPixavon::Uuid> uuids;
    for (const auto& function : list) {
        auto pixavon = std::dynamic_pointer_cast<SimulatedPixavon>(function);
        QVERIFY(pixavon);
        uuids.insert(pixavon->uuid());
        QCOMPARE(pixavon->timing().scale, scale);
        QCOMPARE(pixavon->hostMayOpen(), name != QLatin1String("not-accessible"));
        // The first eight bytes of the constants sector: a zero word, then the release, low byte
        // first.
        const std::vector<uint8_t> constants = pixavon->readEepromBytes(0, DF::kConstantsAddress, 8);
        const uint32_t stamped = uint32_t(constants[4]) | uint32_t(constants[5]) << 8 |
                                 uint32_t(constants[6]) << 16 | uint32_t(constants[7]) << 24;
        // A stamped sector starts with 0x00, so a first byte of 0xFF tells an erased one. For
        // "blank" that byte is compared instead of the release.
        QCOMPARE(release ? stamped : uint32_t(constants[0]), release ? release : 0xFFu);
        // The serial string is the one the Sonix image carries.
        const DF::Serial serial = DF::serialFromUuid(pixavon->uuid());
        QVERIFY(pixavon->serialNumber() == std::u16string(serial.begin(), serial.end()));
        // A blank device has no Sonix image to look into, although its serial number is still
        // derived from the UUID. Comparing the low byte alone is enough here because the first
        // character fits in one byte.
        if (release) {
            const std::vector<uint8_t> patched = pixavon->readEepromBytes(0, DF::kSonixSerialOffset, 2);
            QCOMPARE(uint16_t(patched[0]), serial[0]);
        }
    }
    QCOMPARE(int(uuids.size()), devices);
}

void tst_SimulatorPresets::environment()
{
    // Start with no bus, because an installed one would be returned whatever the variable says.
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
    // Still the two-device bus from above: the changed variable must not replace a bus that code
    // may already be using.
    QVERIFY(SimulatorPresets::installFromEnvironment() == bus);
    SimulatedBus::uninstall();
    qunsetenv("PIXAVON_SIMULATOR");
}

// The preset's devices made on a thread ahead of the install are the ones installed, with
// their EEPROMs laid out; made once, and only for the preset the variable names at the install.
void tst_SimulatorPresets::preparedAhead()
{
    // Preparation happens once per process, so this must be the first test to call
    // prepareFromEnvironment(). An earlier call elsewhere would use up that one chance.
    SimulatedBus::uninstall();
    qputenv("PIXAVON_SIMULATOR", "two");
    SimulatorPresets::prepareFromEnvironment();
    SimulatorPresets::prepareFromEnvironment(); // again: nothing more
    auto bus = SimulatorPresets::installFromEnvironment();
    QVERIFY(bus);
    QCOMPARE(bus->devices().size(), size_t(2));
    for (const auto& device : bus->devices()) {
        auto pixavon = std::dynamic_pointer_cast<SimulatedPixavon>(device);
        QVERIFY(pixavon);
        // Compares every byte with a fresh layout for the same UUID, so a device installed before
        // its EEPROM was complete would fail.
        QVERIFY(pixavon->eepromContents(0) == DF::makeEeprom(DF::Generation::Older, pixavon->uuid()));
    }
    SimulatedBus::uninstall();

    // Made ahead once per process: a later install makes its preset itself.
    qputenv("PIXAVON_SIMULATOR", "current");
    // Does nothing this time. The install must then build "current" itself, and the single device
    // shows that nothing is left over from "two".
    SimulatorPresets::prepareFromEnvironment();
    bus = SimulatorPresets::installFromEnvironment();
    QVERIFY(bus);
    QCOMPARE(bus->devices().size(), size_t(1));
    auto pixavon = std::dynamic_pointer_cast<SimulatedPixavon>(bus->devices().front());
    QVERIFY(pixavon->eepromContents(0) == DF::makeEeprom(DF::Generation::Current, pixavon->uuid()));
    SimulatedBus::uninstall();
    qunsetenv("PIXAVON_SIMULATOR");
}

void tst_SimulatorPresets::stateFolder()
{
    // What one process leaves in the folder, the next one finds; the timing variable scales
    // every preset device.
    QTemporaryDir folder;
    SimulatedBus::uninstall();
    qputenv("PIXAVON_SIMULATOR", "older");
    // "older" on its own runs at scale 0, so reading 0.25 back proves that the variable took
    // effect.
    qputenv("PIXAVON_SIMULATOR_TIMING", "0.25");
    qputenv("PIXAVON_SIMULATOR_STATE", QFile::encodeName(folder.path()));
    auto bus = SimulatorPresets::installFromEnvironment();
    QVERIFY(bus);
    auto pixavon = std::dynamic_pointer_cast<SimulatedPixavon>(bus->devices().at(0));
    QCOMPARE(pixavon->timing().scale, 0.25);
    // The file is found by folder, UUID and EEPROM index, so the device made below with the same
    // UUID reads this very file.
    const std::string path = SimulatorState::fileFor(folder.path().toStdString(), pixavon->uuid(), 0);
    QVERIFY(QFileInfo(QString::fromStdString(path)).fileName().startsWith(QLatin1String("3c9a5107")));
    // Changes the last four bytes, so the saved contents differ from what a freshly made device
    // holds.
    QVERIFY(pixavon->writeEepromBytes(0, DF::kEepromSize - 4, {0x12, 0x34, 0x56, 0x78}));
    QVERIFY(SimulatorState::save(*pixavon, folder.path().toStdString()));

    auto again = SimulatorPresets::makePixavon(SimulatorPresets::Firmware::Older, pixavon->uuid(), 0.0);
    // Without this difference the comparison after the load would pass even if load() did nothing.
    QVERIFY(again->eepromContents(0) != pixavon->eepromContents(0));
    QVERIFY(SimulatorState::load(*again, folder.path().toStdString()));
    QVERIFY(again->eepromContents(0) == pixavon->eepromContents(0));

    // A file of the wrong size is refused and changes nothing.
    QFile file(QString::fromStdString(path));
    // Cuts the saved file to 1000 bytes, less than a whole EEPROM.
    QVERIFY(file.resize(1000));
    auto third = SimulatorPresets::makePixavon(SimulatorPresets::Firmware::Older, pixavon->uuid(), 0.0);
    // A copy taken before the load, against which a partial overwrite would show.
    const auto before = third->eepromContents(0);
    std::string error;
    QVERIFY(!SimulatorState::load(*third, folder.path().toStdString(), &error));
    QVERIFY(!error.empty());
    QVERIFY(third->eepromContents(0) == before);

    SimulatedBus::uninstall();
    // All three are removed so that tests which run later in this process do not pick them up.
    qunsetenv("PIXAVON_SIMULATOR");
    qunsetenv("PIXAVON_SIMULATOR_TIMING");
    qunsetenv("PIXAVON_SIMULATOR_STATE");
}

void tst_SimulatorPresets::controlPipe()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("control");
    // The FIFO must exist before the control pipe is started on its path.
    QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    auto bus = SimulatorPresets::createBus("older");
    std::vector<std::shared_ptr<SimulatedPixavon>> devices = {
        std::dynamic_pointer_cast<SimulatedPixavon>(bus->devices().at(0))};
    // Commands name devices by their index in this list. Index 0 is the device already on the bus;
    // index 1 is not in the list yet.
    SimulatorControlPipe::start(bus, devices, path.toStdString(), 0.0);

    QFile pipe(path);
    // Opening a FIFO for writing waits until a reader has it open. Unbuffered, so each command
    // reaches the reader at once without a flush.
    QVERIFY(pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    pipe.write("unplug 0\n");
    // Commands are carried out some time after the write, so the state is polled until it matches
    // or the wait times out.
    QTRY_VERIFY(bus->devices().empty());
    // Two commands in one write must be split at the newline. "plug 0" brings back the same device
    // object, while "plug 1" makes a new device with the preset UUID for index 1.
    pipe.write("plug 0\nplug 1\n");
    QTRY_COMPARE(bus->devices().size(), size_t(2));
    QVERIFY(bus->devices().at(0) == devices.at(0));
    auto second = std::dynamic_pointer_cast<SimulatedPixavon>(bus->devices().at(1));
    QVERIFY(second && second->uuid() == SimulatorPresets::presetUuid(1));
    // A writer that leaves and one that comes back.
    pipe.close();
    // When the last writer closes, the reader sees end of file. It must go on serving the pipe, or
    // this second writer's command would have no effect.
    QVERIFY(pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    pipe.write("unplug 1\n");
    QTRY_COMPARE(bus->devices().size(), size_t(1));
    pipe.close();
}

QTEST_GUILESS_MAIN(tst_SimulatorPresets)
#include "tst_simulatorpresets.moc"
