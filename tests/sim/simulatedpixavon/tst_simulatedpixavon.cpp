// The simulated Pixavon's device semantics, driven on the bus as a host would drive it:
// erase over time, bit-clearing programming, the transfer-end rules, re-enumeration, faults.

#include "simbench.h"
#include "virtualclock.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace SimFixtures;
using OVD::Sim::SetupPacket;
using OVD::Sim::Status;

// Needed for the Status column of requestsOutsideTheirMode_data(), since QTest keeps cells by
// metatype.
Q_DECLARE_METATYPE(OVD::Sim::Status)

namespace {

// Host-side requests straight onto the device's attachment.
struct Host {
    explicit Host(SimulatedBus::AttachmentPtr a) : attachment(std::move(a)) {}

    // Pass either data to send or inLength to receive, not both: a nonzero inLength sets wLength,
    // while data sets the buffer's size. For example, control(0xC1, 48, 0, {}, 6) offers six
    // zeroed bytes for the device to fill. The index field stays 0.
    Status control(uint8_t type, uint8_t code, uint16_t value = 0, std::vector<uint8_t> data = {},
                   uint16_t inLength = 0)
    {
        SetupPacket setup{type, code, value, 0, static_cast<uint16_t>(inLength ? inLength : data.size())};
        reply.assign(setup.wLength, 0);
        if (!data.empty())
            reply = data;
        uint32_t transferred = 0;
        const Status status = attachment->control(setup, reply.data(), transferred);
        // Cut to what was really moved, so a short answer gives a short reply. Check the status or
        // the size before indexing it.
        reply.resize(transferred);
        return status;
    }
    // The standard SET_CONFIGURATION request for configuration 1. Until it succeeds, a vendor
    // request such as 49 is stalled, so a new Host calls this first.
    Status configure() { return control(0x00, 9, 1); }
    // Type 0x41 is a vendor request from host to interface. The word travels low byte first, so
    // 0x00010000 is sent as 00 00 01 00.
    Status out(uint8_t code, uint32_t word)
    {
        return control(0x41, code, 0,
                       {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)});
    }
    // Two little-endian words, a first sector number and a count, not byte addresses. erase(1, 4)
    // sends 01 00 00 00 04 00 00 00.
    Status erase(uint32_t first, uint32_t count)
    {
        std::vector<uint8_t> payload(8);
        for (int i = 0; i < 4; ++i) {
            payload[i] = uint8_t(first >> (8 * i));
            payload[4 + i] = uint8_t(count >> (8 * i));
        }
        return control(0x41, 55, 0, payload);
    }
    // The result of control() is dropped here, so callers must be sure the device still answers
    // before they index the reply.
    std::vector<uint8_t> status()
    {
        control(0xC1, 48, 0, {}, 6);
        return reply;
    }
    // An empty vector sends a zero-length packet, which the transfer-end tests use as a
    // terminator.
    Status bulkOut(const std::vector<uint8_t>& data)
    {
        uint32_t done = 0;
        return attachment->bulkOut(0x02, data.data(), uint32_t(data.size()), done, 1000);
    }
    // Unlike control(), this leaves reply at the requested length. Only received tells how many
    // bytes are valid, also when the transfer fails part way.
    Status bulkIn(uint32_t length, uint32_t& received)
    {
        reply.assign(length, 0);
        return attachment->bulkIn(0x81, reply.data(), length, received, 1000);
    }

    SimulatedBus::AttachmentPtr attachment;
    std::vector<uint8_t> reply;
};

// The caller must make sure that at + 3 lies inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Records attachments in the order the bus reports them. The bus is given this object's address,
// so it must be removed from the bus before it goes out of scope.
class BusEvents : public SimulatedBus::Listener {
public:
    void deviceAttached(const SimulatedBus::AttachmentPtr& a) override { attached.push_back(a); }
    void deviceDetached(const SimulatedBus::AttachmentPtr& a) override { detached.push_back(a); }
    std::vector<SimulatedBus::AttachmentPtr> attached, detached;
};

} // namespace

class tst_SimulatedPixavon : public QObject {
    Q_OBJECT

private slots:
    void eraseAdvancesOverTime();
    void programmingOnlyClearsBits();
    void transferEnds_data();
    void transferEnds();
    void rebootReenumerates();
    void faults();
    void requestsOutsideTheirMode_data();
    void requestsOutsideTheirMode();
    void dumpEeprom();
};

void tst_SimulatedPixavon::eraseAdvancesOverTime()
{
    OVD::USB::VirtualClock clock;
    // In place before the device is plugged, so the whole erase runs on this clock. Time then
    // moves only through advance(), which makes the sector counts below exact.
    OVD::USB::Clock::Override useClock(clock);
    SimulatedPixavon::Config config = smallConfig();
    // Erase takes its real duration of 50 ms a sector at this scale; the steps of 110 and 200 ms
    // below depend on both values.
    config.timing.scale = 1.0;
    config.timing.sectorEraseMs = 50.0;
    SimBench bench;
    auto sim = bench.plug(config);
    // Sectors are 0x10000 bytes, so this zeroes sectors 1 to 4, the ones erased below. Erased
    // bytes read 0xFF and stand out against the zeros.
    QVERIFY(sim->writeEepromBytes(0, 0x10000, std::vector<uint8_t>(0x40000, 0x00)));
    Host host(bench.bus->attachmentOf(sim));
    QCOMPARE(host.configure(), Status::Ok);
    QCOMPARE(host.control(0x41, 49), Status::Ok);

    QCOMPARE(host.erase(1, 4), Status::Ok);
    // Reads the 15-byte erase progress. The words at 0 and 8 differ by the number of sectors
    // finished, and bytes 12 and 13 hold the pending count, low byte first. Byte 14 is 1 during a
    // sector erase and 0 during a chip erase.
    auto progress = [&] {
        host.control(0xC1, 56, 0, {}, 15);
        return host.reply;
    };
    std::vector<uint8_t> p = progress();
    QCOMPARE(int(p[12] | p[13] << 8), 4); // pending
    QCOMPARE(le32(p, 8) - le32(p, 0), 0u);
    QCOMPARE(int(p[14]), 1);
    QCOMPARE(host.out(57, 0), Status::Stall); // no writing while erasing

    // 110 ms at 50 ms a sector finishes two sectors and leaves the third under way, so two are
    // done and two still pending.
    clock.advance(std::chrono::milliseconds(110));
    p = progress();
    QCOMPARE(le32(p, 8) - le32(p, 0), 2u);
    QCOMPARE(int(p[12] | p[13] << 8), 2);
    // Sectors 1 and 2 cover 0x10000 to 0x2FFFF. Sector 3, at 0x30000, must keep its zeros although
    // its erase has begun.
    QVERIFY(sim->readEepromBytes(0, 0x10000, 0x20000) == std::vector<uint8_t>(0x20000, 0xFF));
    QVERIFY(sim->readEepromBytes(0, 0x30000, 16) == std::vector<uint8_t>(16, 0x00));

    // The total is now 310 ms, beyond the 200 ms that four sectors need.
    clock.advance(std::chrono::milliseconds(200));
    p = progress();
    QCOMPARE(int(p[12] | p[13] << 8), 0);
    QCOMPARE(le32(p, 8) - le32(p, 0), 4u);
    QVERIFY(sim->readEepromBytes(0, 0x10000, 0x40000) == std::vector<uint8_t>(0x40000, 0xFF));
    QCOMPARE(host.erase(15, 2), Status::Stall); // beyond the last sector

    // A chip erase runs as one command: no per-sector count while it runs.
    QCOMPARE(host.control(0x41, 54), Status::Ok);
    // The clock has not moved since the command, so the chip erase must still be pending.
    p = progress();
    QCOMPARE(int(p[14]), 0);
    QVERIFY((p[12] | p[13] << 8) > 0);
}

// Runs through the real protocol object instead of Host. Programming ANDs the new byte into the
// old one: 0xF0 & 0x0F leaves 0x00. Only after an erase to 0xFF does the same write give 0x0F.
void tst_SimulatedPixavon::programmingOnlyClearsBits()
{
    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    QVERIFY(sim->writeEepromBytes(0, 0, std::vector<uint8_t>(256, 0xF0)));
    QVERIFY(device->beginEepromSession());
    const std::vector<uint8_t> ones(256, 0x0F);
    QVERIFY(device->writeEeprom(0, 256, ones.data(), nullptr));
    QVERIFY(sim->readEepromBytes(0, 0, 256) == std::vector<uint8_t>(256, 0x00));
    QVERIFY(device->eraseEepromSectors(0, 1));
    QVERIFY(device->writeEeprom(0, 256, ones.data(), nullptr));
    QVERIFY(sim->readEepromBytes(0, 0, 256) == ones);
}

void tst_SimulatedPixavon::transferEnds_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("chunkTerminator");
    QTest::addColumn<bool>("stillWriting");

    // Counted in 64-byte packets, 960 is 15 full ones, so nothing in the data itself marks the
    // end. 1000 is 15 full packets and a short one of 40 bytes, and 1024 is 16 full packets that
    // also fill the last page.
    QTest::newRow("960 bytes with the chunk's zero-length packet") << 960 << true << false;
    QTest::newRow("960 bytes without it: the final packet only ends the chunk") << 960 << false << true;
    QTest::newRow("1000 bytes end in a short packet") << 1000 << false << false;
    QTest::newRow("1024 bytes end on a page") << 1024 << false << false;
}

// A transfer ends at a short or zero-length packet; a zero-length packet with no page pending
// finishes the write.
void tst_SimulatedPixavon::transferEnds()
{
    QFETCH(int, length);
    QFETCH(bool, chunkTerminator);
    QFETCH(bool, stillWriting);

    SimBench bench;
    auto sim = bench.plug();
    Host host(bench.bus->attachmentOf(sim));
    QCOMPARE(host.configure(), Status::Ok);
    QCOMPARE(host.control(0x41, 49), Status::Ok);
    QCOMPARE(host.out(57, 0), Status::Ok);
    std::vector<uint8_t> data(static_cast<size_t>(length));
    // 13 shares no factor with 256, so 256 different values pass before the pattern repeats, and a
    // lost or shifted packet shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13);
    QCOMPARE(host.bulkOut(data), Status::Ok);
    if (chunkTerminator)
        QCOMPARE(host.bulkOut({}), Status::Ok);
    // For 960 bytes without a terminator, this packet is the first end mark: it closes the chunk
    // and its partly filled page, and the write stays open. In the other rows no page is pending
    // by now, so it finishes the write.
    QCOMPARE(host.bulkOut({}), Status::Ok);
    QCOMPARE(int(host.status()[1]), stillWriting ? 1 : 0);
    // Holds in every row, also while the device is still writing: the partly filled page must have
    // been programmed too.
    QVERIFY(sim->readEepromBytes(0, 0, uint32_t(length)) == data);
}

void tst_SimulatedPixavon::rebootReenumerates()
{
    SimBench bench;
    auto sim = bench.plug();
    BusEvents events;
    // Added after the plug, so the first attachment is not recorded and the counts below cover
    // only re-enumerations.
    bench.bus->addListener(&events);
    Host host(bench.bus->attachmentOf(sim));
    QCOMPARE(host.configure(), Status::Ok);

    // Value 1 asks for the bootloader and value 0, further down, for the application. Both events
    // must have been delivered by the time the request returns.
    QCOMPARE(host.control(0x41, 18, 1), Status::Ok);
    QCOMPARE(events.detached.size(), size_t(1));
    QCOMPARE(events.attached.size(), size_t(1));
    QVERIFY(!host.attachment->isConnected());
    QVERIFY(sim->inBootloader());
    QCOMPARE(int(sim->deviceDescriptor().productId), 0x5E86);
    QCOMPARE(host.control(0xC1, 48, 0, {}, 6), Status::NoDevice); // the old enumeration is gone

    // The new enumeration has its own attachment and starts unconfigured, so the old Host cannot
    // be reused.
    Host again(events.attached.back());
    QCOMPARE(again.control(0x41, 49), Status::Stall); // unconfigured
    QCOMPARE(again.configure(), Status::Ok);
    QCOMPARE(again.control(0x41, 49), Status::Stall); // the bootloader has no EEPROM sessions
    // Sent to the interface, request 16 returns one byte that is 1 in the bootloader. Sent to the
    // device with type 0xC0, the same code reads the 16-byte UUID.
    QCOMPARE(again.control(0xC1, 16, 0, {}, 1), Status::Ok);
    QCOMPARE(int(again.reply.at(0)), 1);
    QCOMPARE(again.control(0x41, 18, 0), Status::Ok);
    QVERIFY(!sim->inBootloader());
    QCOMPARE(events.attached.size(), size_t(2));
    // The listener is a local object declared after the bench, so it is destroyed first and must
    // leave the bus before that.
    bench.bus->removeListener(&events);
}

void tst_SimulatedPixavon::faults()
{
    SimBench bench;
    auto sim = bench.plug();
    Host host(bench.bus->attachmentOf(sim));
    QCOMPARE(host.configure(), Status::Ok);

    // Counts requests with code 51 from here on and fails just the second; the third works again
    // without clearFaults().
    sim->failRequest(51, 2);
    QCOMPARE(host.control(0xC1, 51, 0, {}, 2), Status::Ok);
    QCOMPARE(host.control(0xC1, 51, 0, {}, 2), Status::Stall);
    QCOMPARE(host.control(0xC1, 51, 0, {}, 2), Status::Ok);

    // In contrast to failRequest(), this fault is ended here by clearFaults().
    sim->setUuidReadFails(true);
    QCOMPARE(host.control(0xC0, 16, 0, {}, 16), Status::Stall);
    sim->clearFaults();
    QCOMPARE(host.control(0xC0, 16, 0, {}, 16), Status::Ok);

    // A halted pipe refuses transfers until the host clears it.
    QCOMPARE(host.control(0x41, 49), Status::Ok);
    // Starts an EEPROM read at address 0. It must outlast the halt, since the transfer after
    // clearHalt() goes on without a new start.
    QCOMPARE(host.out(58, 0), Status::Ok);
    sim->stallPipe(0x81);
    uint32_t received = 0;
    QCOMPARE(host.bulkIn(64, received), Status::Stall);
    QCOMPARE(host.attachment->clearHalt(0x81), Status::Ok);
    QCOMPARE(host.bulkIn(64, received), Status::Ok);
    QCOMPARE(received, 64u);

    // The device vanishes part way through a transfer.
    sim->unplugAfterBulkBytes(100);
    // The bytes moved before the unplug are still reported. The 64 bytes read earlier do not count
    // towards the 100.
    QCOMPARE(host.bulkIn(4096, received), Status::NoDevice);
    QCOMPARE(received, 100u);
    QVERIFY(bench.bus->devices().empty());

    // Or at a given request.
    bench.bus->plug(sim);
    // The same device object comes back with its state, but the host needs a fresh attachment and
    // must configure it again.
    Host next(bench.bus->attachmentOf(sim));
    QCOMPARE(next.configure(), Status::Ok);
    sim->unplugAtRequest(48, 2);
    QCOMPARE(next.control(0xC1, 48, 0, {}, 6), Status::Ok);
    QCOMPARE(next.control(0xC1, 48, 0, {}, 6), Status::NoDevice);
    QVERIFY(bench.bus->devices().empty());
}

void tst_SimulatedPixavon::requestsOutsideTheirMode_data()
{
    QTest::addColumn<bool>("bootloader");
    // The codes are int because a cell must have exactly its column's type and the literals below
    // are int. They are narrowed only when the request is sent.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("length");
    QTest::addColumn<OVD::Sim::Status>("status");

    QTest::newRow("flash info in the application") << false << 0xC1 << 3 << 4 << Status::Stall;
    QTest::newRow("flash info in the bootloader") << true << 0xC1 << 3 << 4 << Status::Ok;
    QTest::newRow("register read in the bootloader") << true << 0xC1 << 83 << 4 << Status::Stall;
    QTest::newRow("EEPROM info without a session") << false << 0xC1 << 53 << 16 << Status::Stall;
    QTest::newRow("UUID to the interface recipient is the bootloader flag") << false << 0xC1 << 16 << 1 << Status::Ok;
    QTest::newRow("unknown code") << false << 0xC1 << 99 << 1 << Status::Stall;
    QTest::newRow("class request") << false << 0xA1 << 1 << 1 << Status::Stall;
}

void tst_SimulatedPixavon::requestsOutsideTheirMode()
{
    QFETCH(bool, bootloader);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(int, length);
    QFETCH(OVD::Sim::Status, status);

    SimulatedPixavon::Config config = smallConfig();
    config.startInBootloader = bootloader;
    SimBench bench;
    auto sim = bench.plug(config);
    Host host(bench.bus->attachmentOf(sim));
    // Configured first, so that a stall below comes from the mode or the code and not from a
    // missing configuration.
    QCOMPARE(host.configure(), Status::Ok);
    QCOMPARE(host.control(uint8_t(type), uint8_t(code), 0, {}, uint16_t(length)), status);
}

void tst_SimulatedPixavon::dumpEeprom()
{
    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(sim->writeEepromBytes(0, 0x1234, {1, 2, 3}));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eeprom.bin"));
    QVERIFY(sim->dumpEeprom(0, path.toStdString()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.size(), 1024 * 1024);
    // Three written bytes and the erased one after them, which shows that the data landed at the
    // right offset and went no further.
    QCOMPARE(bytes.mid(0x1234, 4), QByteArray("\x01\x02\x03\xFF", 4));
    QVERIFY(!sim->dumpEeprom(3, path.toStdString()));
}

QTEST_GUILESS_MAIN(tst_SimulatedPixavon)
#include "tst_simulatedpixavon.moc"
