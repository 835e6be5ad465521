// The XMEGA protocol against the simulated Pixavon and its request log.

#include "simbench.h"
#include "virtualclock.h"

#include <QtTest>

#include <mutex>
#include <numeric>
#include <thread>
#include <utility>

using namespace SimFixtures;
using OVD::Sim::EndpointDescriptor;

Q_DECLARE_METATYPE(std::vector<EndpointDescriptor>)

namespace {

class RecordingProgress : public XmegaUSBDevice::ProgressCallback {
public:
    void progress(unsigned int index, unsigned int count) override { calls.push_back({index, count}); }
    std::vector<std::pair<unsigned, unsigned>> calls;
};

std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// The bulk OUT transfers of a log, as their lengths.
std::vector<uint32_t> bulkOutLengths(const SimulatedPixavon& device)
{
    std::vector<uint32_t> lengths;
    for (const auto& entry : device.requestLog()) {
        if (entry.kind == SimulatedPixavon::LogEntry::Kind::BulkOut)
            lengths.push_back(entry.length);
    }
    return lengths;
}

using ProgressCalls = std::vector<std::pair<unsigned, unsigned>>;

// Notes, for every bulk transfer, whether the host had it queued behind the one before it, and
// takes a while over each, so that the host's queue has time to fill.
class QueueWatchingPixavon : public SimulatedPixavon {
public:
    QueueWatchingPixavon() : SimulatedPixavon(smallConfig()) {}
    OVD::Sim::Status bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& done, uint32_t timeoutMs,
                   bool queued) override
    {
        note(queued);
        return SimulatedPixavon::bulkOut(endpoint, data, length, done, timeoutMs, queued);
    }
    OVD::Sim::Status bulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received, uint32_t timeoutMs,
                  bool queued) override
    {
        note(queued);
        return SimulatedPixavon::bulkIn(endpoint, data, length, received, timeoutMs, queued);
    }
    std::vector<bool> takeQueued()
    {
        std::lock_guard<std::mutex> lock(noted);
        return std::exchange(queuedFlags, {});
    }

private:
    void note(bool queued)
    {
        {
            std::lock_guard<std::mutex> lock(noted);
            queuedFlags.push_back(queued);
        }
        // Long enough for a slow (sanitized, loaded) host to queue the next transfer meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::mutex noted;
    std::vector<bool> queuedFlags;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<uint32_t>)
Q_DECLARE_METATYPE(ProgressCalls)
Q_DECLARE_METATYPE(std::vector<Request>)

class tst_XmegaUSBDevice : public QObject {
    Q_OBJECT

private slots:
    void pagedRegisterAccess();
    void transferLayout_data();
    void transferLayout();
    void eepromWrite_data();
    void eepromWrite();
    void eepromReadRoundTrip();
    void chunksStayInFlight();
    void sessionBeginEndsAnOpenSession();
    void shortReplyFails_data();
    void shortReplyFails();
    void shortBulkWriteFails();
    void programAppBinary_data();
    void programAppBinary();
    void pipeChoice_data();
    void pipeChoice();
    void wireFieldsBeyondSixteenBits();
    void openRetriesGoThroughTheClock();
};

void tst_XmegaUSBDevice::pagedRegisterAccess()
{
    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    sim->clearRequestLog();

    const uint32_t k = 3;
    const uint32_t start = k * 0x10000 + 0xFFFE;
    uint8_t bytes[4];
    QVERIFY(device->readRegisters(start, 4, bytes));
    const std::vector<Request> first = {{80, int(k), 0}, {83, 0xFFFE, 2}, {80, int(k + 1), 0}, {83, 0, 2}};
    QVERIFY2(vendorRequests(*sim) == first, qPrintable(describe(vendorRequests(*sim))));

    // The cache holds k + 1 when the same read starts again: both selects are sent again.
    sim->clearRequestLog();
    QVERIFY(device->readRegisters(start, 4, bytes));
    QVERIFY2(vendorRequests(*sim) == first, qPrintable(describe(vendorRequests(*sim))));

    // Inside page k + 1: no select at all.
    sim->clearRequestLog();
    QVERIFY(device->readRegisters((k + 1) * 0x10000 + 8, 4, bytes));
    const std::vector<Request> inside = {{83, 8, 4}};
    QVERIFY2(vendorRequests(*sim) == inside, qPrintable(describe(vendorRequests(*sim))));

    // A zero length sends nothing; a null buffer fails at once.
    sim->clearRequestLog();
    QVERIFY(device->readRegisters(0, 0, bytes));
    QVERIFY(!device->readRegisters(0, 4, nullptr));
    QVERIFY(!device->writeRegisters(0, 4, nullptr));
    QVERIFY(sim->vendorRequests().empty());
}

void tst_XmegaUSBDevice::transferLayout_data()
{
    QTest::addColumn<uint32_t>("pageSize");
    QTest::addColumn<uint16_t>("packetSize");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint32_t>("remainder");
    QTest::addColumn<uint32_t>("chunk");

    QTest::newRow("page 256, packet 64") << 256u << uint16_t(64) << true << 0u << 32768u;
    QTest::newRow("page 100, packet 64") << 100u << uint16_t(64) << true << 28u << 32768u - 32768u % 128u;
    QTest::newRow("page 528, packet 64") << 528u << uint16_t(64) << true << 48u << 32768u - 32768u % 576u;
    QTest::newRow("zero page size") << 0u << uint16_t(64) << false << 0u << 0u;
    QTest::newRow("zero packet size") << 256u << uint16_t(0) << false << 0u << 0u;
    QTest::newRow("unit above one chunk") << 40000u << uint16_t(64) << false << 0u << 0u;
}

// getTransferSize reports the geometry; a write refuses a unit that is not whole pages before
// any data moves, and so does any zero size.
void tst_XmegaUSBDevice::transferLayout()
{
    QFETCH(uint32_t, pageSize);
    QFETCH(uint16_t, packetSize);
    QFETCH(bool, ok);
    QFETCH(uint32_t, remainder);
    QFETCH(uint32_t, chunk);

    SimulatedPixavon::Config config = smallConfig();
    config.eeproms.front().pageSize = pageSize;
    config.applicationEndpoints = {{0x81, 2, packetSize, 0}, {0x02, 2, packetSize, 0}};
    SimBench bench;
    auto sim = bench.plug(config);
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    QVERIFY(device->beginEepromSession());

    uint32_t page = 0, rest = 0, chunkSize = 0;
    QCOMPARE(device->getTransferSize(packetSize, page, rest, chunkSize), ok);
    if (ok) {
        QCOMPARE(page, pageSize);
        QCOMPARE(rest, remainder);
        QCOMPARE(chunkSize, chunk);
    }

    sim->clearRequestLog();
    const std::vector<uint8_t> data = pattern(1024, 1);
    const bool written = device->writeEeprom(0, uint32_t(data.size()), data.data(), nullptr);
    QCOMPARE(written, ok && remainder == 0);
    if (!written) {
        QVERIFY2(bulkOutLengths(*sim).empty(), "no data may move for a refused geometry");
        for (const auto& request : vendorRequests(*sim))
            QVERIFY2(request.code != 57, "the write must not have been started");
    }
}

void tst_XmegaUSBDevice::eepromWrite_data()
{
    QTest::addColumn<uint32_t>("length");
    QTest::addColumn<std::vector<uint32_t>>("transfers");
    QTest::addColumn<ProgressCalls>("progress");

    using Calls = ProgressCalls;
    QTest::newRow("40000 bytes: two chunks") << 40000u << std::vector<uint32_t>{32768, 7232, 0, 0}
                                             << Calls{{0, 2}, {1, 2}, {2, 2}};
    QTest::newRow("960 bytes: whole packets inside a page") << 960u << std::vector<uint32_t>{960, 0, 0}
                                                            << Calls{{0, 1}, {1, 1}};
    QTest::newRow("1000 bytes: ends in a short packet") << 1000u << std::vector<uint32_t>{1000, 0}
                                                        << Calls{{0, 1}, {1, 1}};
    QTest::newRow("1024 bytes: whole pages") << 1024u << std::vector<uint32_t>{1024, 0} << Calls{{0, 1}, {1, 1}};
    QTest::newRow("32768 bytes: one full chunk") << 32768u << std::vector<uint32_t>{32768, 0} << Calls{{0, 1}, {1, 1}};
}

// The bulk transfers of a write (data, the zero-length packet that ends a chunk of whole packets
// inside a page, the final zero-length packet), its progress calls, and what the device stored.
void tst_XmegaUSBDevice::eepromWrite()
{
    QFETCH(uint32_t, length);
    QFETCH(std::vector<uint32_t>, transfers);
    QFETCH(ProgressCalls, progress);

    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    QVERIFY(device->beginEepromSession());
    QVERIFY(device->setSelectedEeprom(0));
    sim->clearRequestLog();

    const uint32_t firstPage = 4;
    const std::vector<uint8_t> data = pattern(length, 9);
    RecordingProgress calls;
    QVERIFY(device->writeEeprom(firstPage, length, data.data(), &calls));
    QCOMPARE(bulkOutLengths(*sim), transfers);
    QCOMPARE(calls.calls, progress);

    bool busy = true;
    QVERIFY(device->eepromWriteInProgress(busy));
    QVERIFY2(!busy, "the final zero-length packet finishes the write");
    QVERIFY(sim->readEepromBytes(0, firstPage * 256, length) == data);
    QVERIFY(device->endEepromSession());
}

void tst_XmegaUSBDevice::eepromReadRoundTrip()
{
    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    const std::vector<uint8_t> data = pattern(70000, 3);
    QVERIFY(sim->writeEepromBytes(0, 0x2000, data));
    QVERIFY(device->beginEepromSession());

    std::vector<uint8_t> back(data.size());
    RecordingProgress calls;
    QVERIFY(device->readEeprom(0x2000 / 256, uint32_t(back.size()), back.data(), &calls));
    QVERIFY(back == data);
    QCOMPARE(calls.calls.size(), size_t(4)); // three chunks and the final call
    bool reading = true;
    QVERIFY(device->eepromReadInProgress(reading));
    QVERIFY(!reading);

    // A read that runs past the end gets fewer bytes than asked: it fails and sends no finish.
    sim->clearRequestLog();
    std::vector<uint8_t> tail(4096);
    QVERIFY(!device->readEeprom(1024 * 1024 / 256 - 1, uint32_t(tail.size()), tail.data(), nullptr));
    for (const auto& request : vendorRequests(*sim))
        QVERIFY2(request.code != 59, "no finish after a failed transfer");
}

// A transfer of several chunks keeps the next chunk queued while one is on the bus, in both
// directions: every chunk after the first reaches the device queued behind the one before it.
void tst_XmegaUSBDevice::chunksStayInFlight()
{
    SimBench bench;
    auto sim = std::make_shared<QueueWatchingPixavon>();
    bench.bus->plug(sim);
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    QVERIFY(device->beginEepromSession());
    QVERIFY(device->setSelectedEeprom(0));
    const std::vector<uint8_t> data = pattern(5 * 32768, 5);
    sim->takeQueued();
    QVERIFY(device->writeEeprom(0, uint32_t(data.size()), data.data(), nullptr));
    // Five chunks, then the final zero-length packet, which is sent on its own once all are done.
    QCOMPARE(sim->takeQueued(), (std::vector<bool>{false, true, true, true, true, false}));

    std::vector<uint8_t> back(data.size());
    QVERIFY(device->readEeprom(0, uint32_t(back.size()), back.data(), nullptr));
    QCOMPARE(sim->takeQueued(), (std::vector<bool>{false, true, true, true, true}));
    QVERIFY(back == data);
    QVERIFY(device->endEepromSession());
}

void tst_XmegaUSBDevice::sessionBeginEndsAnOpenSession()
{
    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);

    QVERIFY(device->beginEepromSession());
    QVERIFY(sim->sessionOpen());
    sim->clearRequestLog();
    QVERIFY(device->beginEepromSession());
    const std::vector<Request> expected = {{48, 0, 6}, {50, 0, 0}, {48, 0, 6}, {49, 0, 0}};
    QVERIFY2(vendorRequests(*sim) == expected, qPrintable(describe(vendorRequests(*sim))));

    bool open = false;
    QVERIFY(device->isInEepromSession(open));
    QVERIFY(open);
    QVERIFY(device->endEepromSession());
    QVERIFY(device->isInEepromSession(open));
    QVERIFY(!open);
}

// A reply shorter than asked is a failed request: the rest of the buffer must not read as an
// answer ("no session", "not busy", "erase finished").
void tst_XmegaUSBDevice::shortReplyFails_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("bytes");
    QTest::newRow("EEPROM status with 1 byte") << 48 << 1;
    QTest::newRow("erase progress without its pending count") << 56 << 12;
    QTest::newRow("EEPROM information without the page size") << 53 << 12;
    QTest::newRow("UUID with half its bytes") << 16 << 8;
    QTest::newRow("register read with 3 of 4 bytes") << 83 << 3;
    QTest::newRow("empty status") << 48 << 0;
}

void tst_XmegaUSBDevice::shortReplyFails()
{
    QFETCH(int, code);
    QFETCH(int, bytes);
    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    QVERIFY(device->beginEepromSession());
    sim->shortReplyAtRequest(uint8_t(code), 1, uint32_t(bytes));
    bool ok = true;
    switch (code) {
    case 48: {
        bool flag = false;
        ok = device->eepromWriteInProgress(flag);
        break;
    }
    case 56: {
        uint32_t pending = 0, done = 0, extra = 0;
        bool valid = false;
        ok = device->getEepromEraseProgress(pending, valid, done, extra);
        break;
    }
    case 53: {
        uint64_t size = 0;
        uint32_t sector = 0, page = 0;
        ok = device->getEepromInfo(size, sector, page);
        break;
    }
    case 16: {
        XmegaUSBDevice::UUID uuid;
        ok = device->getDeviceUUID(uuid);
        break;
    }
    default: {
        uint8_t value[4] = {};
        ok = device->readRegisters(0x40, 4, value);
        break;
    }
    }
    QVERIFY2(!ok, "a short reply was taken as an answer");
    // The same request answered in full works again.
    bool open = false;
    QVERIFY(device->isInEepromSession(open));
    QVERIFY(open);
}

// A bulk write that the device reports as done while it took fewer bytes than it was handed
// fails the EEPROM write, and the chunks already queued behind it end before the write returns.
void tst_XmegaUSBDevice::shortBulkWriteFails()
{
    SimBench bench;
    auto sim = bench.plug();
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    QVERIFY(device->beginEepromSession());
    const std::vector<uint8_t> data = pattern(40000, 9);
    sim->shortBulkOut(64);
    QVERIFY(!device->writeEeprom(0, uint32_t(data.size()), data.data(), nullptr));
    // None of the failed write's chunks is still on its way to the device.
    const size_t logged = sim->requestLog().size();
    QTest::qWait(300);
    QCOMPARE(sim->requestLog().size(), logged);
    QVERIFY(device->endEepromSession());
    QVERIFY(device->beginEepromSession());
    QVERIFY(device->writeEeprom(0x10000 / 256, uint32_t(data.size()), data.data(), nullptr));
}

void tst_XmegaUSBDevice::programAppBinary_data()
{
    QTest::addColumn<uint16_t>("pageSize");
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<std::vector<Request>>("blocks");

    QTest::newRow("5000 bytes, 256-byte pages")
        << uint16_t(256) << 5000u << true
        << std::vector<Request>{{5, 0, 2048}, {5, 8, 2048}, {5, 16, 904}, {5, 0, 0}};
    QTest::newRow("600 bytes, 512-byte pages") << uint16_t(512) << 600u << true
                                               << std::vector<Request>{{5, 0, 600}, {5, 0, 0}};
    QTest::newRow("zero page size") << uint16_t(0) << 5000u << false << std::vector<Request>{};
    QTest::newRow("page above one block") << uint16_t(4096) << 5000u << false << std::vector<Request>{};
    // With 1-byte pages the block at byte 65536 starts at page 65536, which wValue cannot carry.
    QTest::newRow("block page beyond 16 bits") << uint16_t(1) << 65537u << false << std::vector<Request>{};
}

void tst_XmegaUSBDevice::programAppBinary()
{
    QFETCH(uint16_t, pageSize);
    QFETCH(uint32_t, size);
    QFETCH(bool, ok);
    QFETCH(std::vector<Request>, blocks);

    SimulatedPixavon::Config config = smallConfig();
    config.startInBootloader = true;
    config.flashPageSize = pageSize;
    SimBench bench;
    auto sim = bench.plug(config);
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY2(device, "the bootloader interface opens without bulk pipes");
    sim->clearRequestLog();

    const std::vector<uint8_t> image = pattern(size, 5);
    QCOMPARE(device->programAppBinary(size, image.data()), ok);
    std::vector<Request> writes;
    for (const Request& request : vendorRequests(*sim)) {
        if (request.code == 5)
            writes.push_back(request);
        if (!ok)
            QVERIFY2(request.code == 3, "a refused geometry erases nothing");
    }
    QVERIFY2(writes == blocks, qPrintable(describe(writes)));
    if (!ok)
        return;

    const std::vector<uint8_t> flash = sim->applicationFlash();
    QVERIFY(std::equal(image.begin(), image.end(), flash.begin()));
    std::vector<uint8_t> back(size);
    QVERIFY(device->readAppBinary(size, back.data()));
    QVERIFY(back == image);
    uint32_t stored = 0, computed = 1;
    QVERIFY(device->getChecksumStatus(stored, computed));
    QCOMPARE(stored, computed);
}

void tst_XmegaUSBDevice::pipeChoice_data()
{
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<std::vector<EndpointDescriptor>>("endpoints");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<int>("inPipe");
    QTest::addColumn<int>("outPipe");

    const EndpointDescriptor in1{0x81, 2, 64, 0};
    const EndpointDescriptor in3{0x83, 2, 64, 0};
    const EndpointDescriptor out2{0x02, 2, 64, 0};
    const EndpointDescriptor interruptIn{0x84, 3, 8, 10};
    QTest::newRow("two bulk IN pipes: the lower reference wins")
        << false << std::vector<EndpointDescriptor>{interruptIn, in3, out2, in1} << true << 2 << 3;
    QTest::newRow("application without a bulk IN pipe") << false << std::vector<EndpointDescriptor>{out2} << false
                                                         << 0 << 0;
    QTest::newRow("bootloader without pipes") << true << std::vector<EndpointDescriptor>{} << true << 1 << 1;
}

void tst_XmegaUSBDevice::pipeChoice()
{
    QFETCH(bool, bootloader);
    QFETCH(std::vector<EndpointDescriptor>, endpoints);
    QFETCH(bool, opens);
    QFETCH(int, inPipe);
    QFETCH(int, outPipe);

    SimulatedPixavon::Config config = smallConfig();
    config.startInBootloader = bootloader;
    (bootloader ? config.bootloaderEndpoints : config.applicationEndpoints) = endpoints;
    SimBench bench;
    auto sim = bench.plug(config);
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QCOMPARE(bool(device), opens);
    if (!device)
        return;
    QCOMPARE(int(device->bulkInPipe()), inPipe);
    QCOMPARE(int(device->bulkOutPipe()), outPipe);
    if (bootloader)
        return;
    // The chosen pipes are the device's data pipes: a round trip works.
    const std::vector<uint8_t> data = pattern(512, 77);
    QVERIFY(device->beginEepromSession());
    QVERIFY(device->writeEeprom(0, 512, data.data(), nullptr));
    std::vector<uint8_t> back(512);
    QVERIFY(device->readEeprom(0, 512, back.data(), nullptr));
    QVERIFY(back == data);
}

void tst_XmegaUSBDevice::wireFieldsBeyondSixteenBits()
{
    SimulatedPixavon::Config config = smallConfig();
    config.startInBootloader = true;
    SimBench bench;
    auto sim = bench.plug(config);
    QVERIFY(bench.start());
    PixavonPtr device = bench.protocol();
    QVERIFY(device);
    sim->clearRequestLog();

    std::vector<uint8_t> buffer(0x10000);
    QVERIFY(!device->writeFlashApp(0x10000, 16, buffer.data()));
    QVERIFY(!device->readFlashApp(0, 0x10000, buffer.data()));
    // A whole register page in one piece does not fit wLength.
    QVERIFY(!device->readRegisters(0, 0x10000, buffer.data()));
    QVERIFY2(sim->vendorRequests().empty(), "nothing that cannot be expressed goes on the wire");
}

void tst_XmegaUSBDevice::openRetriesGoThroughTheClock()
{
    SimBench bench;
    bench.plug();
    QVERIFY(bench.start());
    // A second client of the same device: its own platform object, which finds it taken.
    SimBench second;
    second.bus = bench.bus;
    OVD::Sim::SimulatedBus::install(bench.bus);
    QVERIFY(second.start());
    QCOMPARE(second.arrived.size(), size_t(1));
    QCOMPARE(bench.arrived.front()->USBDeviceOpen(), OVD::USB::OVDUsb_Success);

    OVD::USB::VirtualClock clock;
    OVD::USB::Clock::Override useClock(clock);
    PixavonPtr device = second.protocol();
    QVERIFY2(!device, "three failed opens fail the set-up");
    QCOMPARE(clock.sleepCount(), 2);
    QVERIFY(clock.sleeps().front() == std::chrono::milliseconds(500));

    // Once the other client lets go, the set-up works without waiting.
    QCOMPARE(bench.arrived.front()->USBDeviceClose(), OVD::USB::OVDUsb_Success);
    clock.clearSleeps();
    device = second.protocol();
    QVERIFY(device);
    QCOMPARE(clock.sleepCount(), 0);
}

QTEST_GUILESS_MAIN(tst_XmegaUSBDevice)
#include "tst_xmegausbdevice.moc"
