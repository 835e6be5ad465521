// The Pixavon's register window and mailbox against the simulated device, on a virtual clock.

#include "demofirmware.h"
#include "simbench.h"
#include "simulatorpresets.h"
#include "virtualclock.h"

#include <QtTest>

using namespace SimFixtures;
using OVD::Sim::SimulatorPresets;
using OVD::USB::VirtualClock;
using CpuMode = SimulatedPixavon::CpuMode;
namespace DF = OVD::Pixavon::DemoFirmware;

// Lets a CpuMode travel through a QVariant, which addColumn() and QFETCH need. It has to stand at
// global scope and before the first test that uses the type.
Q_DECLARE_METATYPE(CpuMode)

namespace {

// Matches the request code and its value field only; the length does not matter. It covers
// everything since the log was last cleared.
int countRequests(const SimulatedPixavon& sim, int code, int value)
{
    int count = 0;
    for (const Request& r : vendorRequests(sim))
        count += r.code == code && r.value == value;
    return count;
}

std::shared_ptr<SimulatedPixavon> olderPixavon()
{
    return SimulatorPresets::makePixavon(SimulatorPresets::Firmware::Older, SimulatorPresets::presetUuid(0), 0.0);
}

// A virtual clock, a bench with one device (on release 1.1 unless given) and its protocol
// object, with register page 0 already selected and the log cleared.
struct MailboxBench {
    // Without a device it makes one on release 1.1. If the bench does not start, pixavon stays
    // null, so every test checks it first. The log and the sleeps are cleared last, after
    // isCPUReady() has done its requests, so a test counts only its own.
    explicit MailboxBench(std::shared_ptr<SimulatedPixavon> device = nullptr)
    {
        sim = device ? device : olderPixavon();
        bench.bus->plug(sim);
        if (bench.start())
            pixavon = bench.protocol();
        if (pixavon)
            pixavon->isCPUReady();
        sim->clearRequestLog();
        clock.clearSleeps();
    }
    // The order of the members matters. The clock and its override are made first and destroyed
    // last, so the device and the protocol object never run on the real clock.
    VirtualClock clock;
    OVD::USB::Clock::Override useClock{clock};
    SimBench bench;
    std::shared_ptr<SimulatedPixavon> sim;
    PixavonPtr pixavon;
};

} // namespace

// Each test builds its own bench with a fresh device and clock, so nothing has to be put back
// between tests.
class tst_PixavonXmegaUSBDevice : public QObject {
    Q_OBJECT

private slots:
    void mailboxTiming_data();
    void mailboxTiming();
    void failedDataWriteSendsNoCommand();
    void protocolVersionIsAskedOncePerDeviceObject();
    void cpuReady_data();
    void cpuReady();
    void modelName();
    void register32_data();
    void register32();
    void versionsFollowTheEepromAfterRestart();
};

void tst_PixavonXmegaUSBDevice::mailboxTiming_data()
{
    QTest::addColumn<uint32_t>("timeoutMs");
    QTest::addColumn<CpuMode>("mode");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("polls");
    QTest::addColumn<int>("sleeps");

    // One poll per full 100 ms of the timeout, with a sleep between polls but none after the last:
    // 99 gives 0 polls, 100 gives 1 poll and no sleep, 2000 gives 20 polls and 19 sleeps.
    QTest::newRow("99 ms: command only") << 99u << CpuMode::Silent << false << 0 << 0;
    QTest::newRow("100 ms: one poll, no sleep") << 100u << CpuMode::Silent << false << 1 << 0;
    QTest::newRow("2000 ms busy: 20 polls, 19 sleeps") << 2000u << CpuMode::Silent << false << 20 << 19;
    QTest::newRow("answer on the first poll") << 2000u << CpuMode::Normal << true << 1 << 0;
    // Polls fall at 0, 100, 200 and 300 ms; the one at 300 is the first after the answer is ready
    // at 250. With a timeout of 200 ms there are only the polls at 0 and 100.
    QTest::newRow("slow CPU: answer after 250 ms") << 2000u << CpuMode::Slow << true << 4 << 3;
    QTest::newRow("slow CPU, 200 ms: too late") << 200u << CpuMode::Slow << false << 2 << 1;
}

void tst_PixavonXmegaUSBDevice::mailboxTiming()
{
    QFETCH(uint32_t, timeoutMs);
    QFETCH(CpuMode, mode);
    QFETCH(bool, answered);
    QFETCH(int, polls);
    QFETCH(int, sleeps);

    MailboxBench b;
    QVERIFY(b.pixavon);
    b.sim->setCpuMode(mode, 250.0);
    // A marker the processor does not answer with: if the mailbox times out, the caller's variable
    // must be left as it was.
    uint32_t answer = 0xDEAD;
    const bool ok = b.pixavon->readMailbox(PixavonXmegaUSBDevice::MBoxProtocolVersion, &answer, timeoutMs);
    QCOMPARE(ok, answered);
    QCOMPARE(answer, answered ? 1u : 0xDEADu);
    // The command goes out exactly once, however many polls follow; a timeout must not send it
    // again.
    QCOMPARE(countRequests(*b.sim, 82, 0x30), 1);
    // Each poll reads the data register one byte at a time, the busy bit first.
    QCOMPARE(countRequests(*b.sim, 83, 0x37), polls);
    // 0x37 is the highest byte of the register and 0x34 the lowest. Equal counts show that a poll
    // reads through to the last byte even when the first already says busy.
    QCOMPARE(countRequests(*b.sim, 83, 0x34), polls);
    QCOMPARE(b.clock.sleepCount(), sleeps);
    for (const auto& sleep : b.clock.sleeps())
        QVERIFY(sleep == std::chrono::milliseconds(100));
}

void tst_PixavonXmegaUSBDevice::failedDataWriteSendsNoCommand()
{
    MailboxBench b;
    QVERIFY(b.pixavon);
    b.sim->failRequest(82);
    uint32_t answer = 0;
    QVERIFY(!b.pixavon->postMailbox(PixavonXmegaUSBDevice::MBoxVersion, 3, &answer, 2000));
    // Only the data write, request 82 with value 0x34 and 4 bytes, may be in the log. A command
    // write to 0x30 after it would make the processor work on data that never arrived.
    const std::vector<Request> expected = {{82, 0x34, 4}};
    QVERIFY2(vendorRequests(*b.sim) == expected, qPrintable(describe(vendorRequests(*b.sim))));

    // The next transaction is unaffected.
    QVERIFY(b.pixavon->postMailbox(PixavonXmegaUSBDevice::MBoxVersion, 3, &answer, 2000));
    QVERIFY(b.pixavon->factoryReset());
}

void tst_PixavonXmegaUSBDevice::protocolVersionIsAskedOncePerDeviceObject()
{
    MailboxBench b;
    QVERIFY(b.pixavon);
    b.sim->setCpuMode(CpuMode::Silent);
    // 0 stands for a version that is not known. The wait for the silent processor passes on the
    // virtual clock and takes no real time.
    QCOMPARE(b.pixavon->protocolVersion(), 0u);

    // A processor that did not answer is not waited for again by the same object...
    b.sim->setCpuMode(CpuMode::Normal);
    // Emptied so that any request or sleep found below belongs to the second call alone.
    b.sim->clearRequestLog();
    b.clock.clearSleeps();
    QCOMPARE(b.pixavon->protocolVersion(), 0u);
    QVERIFY2(b.sim->vendorRequests().empty(), qPrintable(describe(vendorRequests(*b.sim))));
    QCOMPARE(b.clock.sleepCount(), 0);

    // ...but it is asked again once the device has re-enumerated (a new protocol object), and a
    // known version is not asked again.
    b.pixavon.reset();
    b.pixavon = b.bench.protocol();
    QVERIFY(b.pixavon);
    QCOMPARE(b.pixavon->protocolVersion(), 1u);
    b.sim->clearRequestLog();
    QCOMPARE(b.pixavon->protocolVersion(), 1u);
    QVERIFY2(b.sim->vendorRequests().empty(), "a known protocol version is not asked again");
}

void tst_PixavonXmegaUSBDevice::cpuReady_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("ready");
    QTest::newRow("running, other bytes set") << "running" << true;
    QTest::newRow("not started") << "not-ready" << false;
    QTest::newRow("held during a session") << "session" << false;
    QTest::newRow("no processor image") << "blank" << false;
}

void tst_PixavonXmegaUSBDevice::cpuReady()
{
    QFETCH(QString, situation);
    QFETCH(bool, ready);

    // Left null for the other situations, which makes the bench create its default device.
    std::shared_ptr<SimulatedPixavon> sim;
    if (situation == QLatin1String("blank"))
        sim = std::make_shared<SimulatedPixavon>(smallConfig());
    MailboxBench b(sim);
    QVERIFY(b.pixavon);
    if (situation == QLatin1String("not-ready"))
        b.sim->setCpuMode(CpuMode::NotReady);
    if (situation == QLatin1String("session"))
        QVERIFY(b.pixavon->beginEepromSession());
    uint8_t bytes[4] = {};
    QVERIFY(b.pixavon->readRegisters(0x40, 4, bytes));
    // Keeps the first row meaningful: if the other bytes were all zero, testing the whole word and
    // testing the flag alone would give the same result.
    if (ready)
        QVERIFY2(bytes[1] || bytes[2] || bytes[3], "the other bytes of the ready register carry something");
    QCOMPARE(b.pixavon->isCPUReady(), ready);
}

void tst_PixavonXmegaUSBDevice::modelName()
{
    {
        // The block ends this bench, and with it its clock override, before the second one is
        // made.
        MailboxBench b;
        QVERIFY(b.pixavon);
        QCOMPARE(QString::fromLatin1(b.pixavon->modelName()), QStringLiteral("Pixavon"));
    }
    SimulatedPixavon::Config config = smallConfig();
    config.startInBootloader = true;
    MailboxBench b(std::make_shared<SimulatedPixavon>(config));
    QVERIFY(b.pixavon);
    QCOMPARE(QString::fromLatin1(b.pixavon->modelName()), QStringLiteral("Unknown Model"));
}

void tst_PixavonXmegaUSBDevice::register32_data()
{
    // Stored as an int and cast back in the test, which spares the enum a metatype declaration of
    // its own.
    QTest::addColumn<int>("direction");
    QTest::addColumn<std::vector<int>>("offsets");
    QTest::addColumn<int>("length");
    // Four requests of one byte each, from 0x103 down to 0x100; the other row covers the same
    // register with one request of four bytes.
    QTest::newRow("most significant first") << int(PixavonXmegaUSBDevice::MostSignificantFirst)
                                            << std::vector<int>{0x103, 0x102, 0x101, 0x100} << 1;
    QTest::newRow("whole word") << int(PixavonXmegaUSBDevice::WholeWord) << std::vector<int>{0x100} << 4;
}

void tst_PixavonXmegaUSBDevice::register32()
{
    QFETCH(int, direction);
    QFETCH(std::vector<int>, offsets);
    QFETCH(int, length);

    MailboxBench b;
    QVERIFY(b.pixavon);
    const auto dir = static_cast<PixavonXmegaUSBDevice::Direction>(direction);
    QVERIFY(b.pixavon->writeRegister32(0x100, 0x11223344, dir));
    uint32_t value = 0;
    QVERIFY(b.pixavon->readRegister32(0x100, &value, dir));
    QCOMPARE(value, 0x11223344u);
    std::vector<int> writes, reads;
    for (const Request& r : vendorRequests(*b.sim)) {
        QCOMPARE(r.length, length);
        (r.code == 82 ? writes : reads).push_back(r.value);
    }
    // The lists must match exactly. The bench has already selected the register page, as a
    // selection made here would show up as an extra request.
    QCOMPARE(writes, offsets);
    QCOMPARE(reads, offsets);
    // Stored little-endian whichever way it was written.
    uint8_t bytes[4];
    // 0x11223344 has to lie in the registers as 0x44 at 0x100 up to 0x11 at 0x103, so both
    // directions are interchangeable for a reader.
    QVERIFY(b.pixavon->readRegisters(0x100, 4, bytes));
    QCOMPARE(int(bytes[0]), 0x44);
    QCOMPARE(int(bytes[3]), 0x11);
}

// The CPU answers from what the EEPROM holds when it starts; a session holds it in reset and
// ending the session restarts it.
void tst_PixavonXmegaUSBDevice::versionsFollowTheEepromAfterRestart()
{
    MailboxBench b;
    QVERIFY(b.pixavon);
    const DF::FirmwareSet older = DF::makeFirmwareSet(DF::Generation::Older);
    auto ask = [&](uint32_t selector, uint32_t& value) {
        return b.pixavon->postMailbox(PixavonXmegaUSBDevice::MBoxVersion, selector, &value, 2000);
    };
    QVERIFY(b.pixavon->isCPUReady());
    QCOMPARE(b.pixavon->protocolVersion(), 1u);
    uint32_t high = 0, low = 0, fpga = 0, release = 0;
    QVERIFY(ask(1, high) && ask(2, low) && ask(3, fpga) && ask(4, release));
    // Selectors 1 and 2 return the two halves of the checksum: 0xABCD and 0x1234, for example,
    // would give 0xABCD1234.
    QCOMPARE(high << 16 | low, older.cpuChecksum);
    QCOMPARE(fpga, uint32_t(older.sonixVersion));
    QCOMPARE(release, older.release);

    // Stamp release 1.2 into the constants sector: erase it, then write the new words.
    QVERIFY(b.pixavon->beginEepromSession());
    QVERIFY(b.pixavon->setSelectedEeprom(0));
    // The version answers come from the running processor, so none can be asked for until the
    // session has ended.
    QVERIFY(!b.pixavon->isCPUReady());
    // Erasing counts in sectors and writing in pages, so the same byte address is divided by a
    // different size for each.
    const uint32_t sector = DF::kConstantsAddress / DF::kSectorSize;
    QVERIFY(b.pixavon->eraseEepromSectors(sector, 1));
    uint32_t pending = 1, done = 0, extra = 0;
    bool valid = false;
    // Asked once and not in a loop: the simulated erase has to be complete by the first query.
    QVERIFY(b.pixavon->getEepromEraseProgress(pending, valid, done, extra));
    QCOMPARE(pending, 0u);
    QVERIFY(valid);
    QCOMPARE(done, 1u);
    std::vector<uint8_t> constants = DF::makeFirmwareSet(DF::Generation::Current).constants;
    QVERIFY(b.pixavon->writeEeprom(DF::kConstantsAddress / DF::kPageSize, uint32_t(constants.size()),
                                   constants.data(), nullptr));
    QVERIFY(b.pixavon->endEepromSession());

    QVERIFY(b.pixavon->isCPUReady());
    QVERIFY(ask(4, release));
    // Major number in the top byte, minor in the next: release 1.2 is 0x01020000. Only the
    // constants sector was rewritten, and that alone changes the answer.
    QCOMPARE(release, 0x01020000u);
}

QTEST_GUILESS_MAIN(tst_PixavonXmegaUSBDevice)
#include "tst_pixavonxmegausbdevice.moc"
