#include "firmwarerig.h"
#include "xmegaeepromaccess.h"

#include <QtTest>

#include <algorithm>

using namespace SimFixtures;
using OVD::Pixavon::FirmwareUpdate::UpdatePhase;
using OVD::Pixavon::FirmwareUpdate::UpdateProgress;
using OVD::Pixavon::FirmwareUpdate::XmegaEepromAccess;

namespace {

std::shared_ptr<SimulatedPixavon> smallDevice(double scale = 0.0, double sectorEraseMs = 45.0, double pageProgramMs = 0.2)
{
    SimulatedPixavon::Config config;
    config.eeproms = {SimulatedPixavon::EepromGeometry{1024 * 1024, 64 * 1024, 256}};
    config.timing.scale = scale;
    config.timing.sectorEraseMs = sectorEraseMs;
    config.timing.pageProgramMs = pageProgramMs;
    return std::make_shared<SimulatedPixavon>(config);
}

std::vector<uint8_t> pattern(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 7);
    return bytes;
}

} // namespace

class tst_XmegaEepromAccess : public QObject {
    Q_OBJECT

private slots:
    void nestedSessions()
    {
        Rig rig(smallDevice());
        QVERIFY(rig.announced());
        rig.pixavon->clearRequestLog();
        XmegaEepromAccess access(*rig.device());
        {
            XmegaEepromAccess::Session outer(access);
            QVERIFY(outer.ownsSession());
            {
                XmegaEepromAccess::Session inner(access);
                QVERIFY(!inner.ownsSession());
                uint8_t bytes[256];
                QVERIFY(access.read(0, 0, bytes, sizeof bytes));
            }
            QVERIFY(access.isSessionActive()); // the inner guard leaves the session open
            QVERIFY(rig.pixavon->sessionOpen());
        }
        QVERIFY(!access.isSessionActive());
        QVERIFY(!rig.pixavon->sessionOpen());
        QCOMPARE(countRequests(*rig.pixavon, 49), 1);
        QCOMPARE(countRequests(*rig.pixavon, 50), 1);
    }

    // A session belongs to the access object that opened it.
    void secondAccessObject()
    {
        Rig rig(smallDevice());
        XmegaEepromAccess first(*rig.device());
        XmegaEepromAccess second(*rig.device());
        uint8_t bytes[256];
        {
            XmegaEepromAccess::Session owner(first);
            rig.pixavon->clearRequestLog();
            {
                XmegaEepromAccess::Session borrowed(second);
                QVERIFY(!borrowed.ownsSession());
                QVERIFY(!second.read(0, 0, bytes, sizeof bytes));
                QCOMPARE(second.pageSize(0), 0u);
            }
            QCOMPARE(countRequests(*rig.pixavon, 49), 0);
            QCOMPARE(countRequests(*rig.pixavon, 50), 0);
            QVERIFY(first.read(0, 0, bytes, sizeof bytes));
        }
        XmegaEepromAccess::Session own(second);
        QVERIFY(second.read(0, 0, bytes, sizeof bytes));
    }

    void withoutSessionNoTraffic()
    {
        Rig rig(smallDevice());
        XmegaEepromAccess access(*rig.device());
        rig.pixavon->clearRequestLog();
        uint8_t bytes[256] = {};
        QVERIFY(!access.read(0, 0, bytes, sizeof bytes));
        QVERIFY(!access.write(0, 0, bytes, sizeof bytes, true));
        QCOMPARE(access.pageSize(0), 0u);
        QCOMPARE(access.sectorSize(0), 0u);
        QVERIFY(rig.pixavon->requestLog().empty());
    }

    void writeAndRead_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("length");
        QTest::newRow("one page") << 0x10000 << 256;
        QTest::newRow("partial last page") << 0x20000 << 1000;
        QTest::newRow("several chunks and sectors") << 0x30000 << 200000;
    }

    void writeAndRead()
    {
        QFETCH(int, address);
        QFETCH(int, length);
        Rig rig(smallDevice());
        XmegaEepromAccess access(*rig.device());
        XmegaEepromAccess::Session session(access);
        const std::vector<uint8_t> data = pattern(size_t(length));
        QVERIFY(access.write(0, uint32_t(address), data.data(), uint32_t(length), true));
        QVERIFY(rig.pixavon->readEepromBytes(0, uint64_t(address), uint32_t(length)) == data);
        std::vector<uint8_t> back(size_t(length), 0);
        QVERIFY(access.read(0, uint32_t(address), back.data(), uint32_t(length)));
        QVERIFY(back == data);
        // Erasing covered whole sectors: the byte after the data is erased.
        QCOMPARE(rig.pixavon->readEepromBytes(0, uint64_t(address + length), 1).front(), uint8_t(0xFF));
    }

    // A write that cannot land exactly where asked is refused before anything is erased or sent.
    void misplacedWriteRefused_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("erase");
        QTest::newRow("address inside a page") << 0x10010 << 256 << false;
        QTest::newRow("address inside a sector, erasing") << 0x10100 << 65536 << true;
        QTest::newRow("past the end of the EEPROM") << 0xF0000 << 0x10100 << true;
    }

    void misplacedWriteRefused()
    {
        QFETCH(int, address);
        QFETCH(int, length);
        QFETCH(bool, erase);
        Rig rig(smallDevice());
        XmegaEepromAccess access(*rig.device());
        XmegaEepromAccess::Session session(access);
        const std::vector<uint8_t> data = pattern(size_t(length));
        rig.pixavon->clearRequestLog();
        QVERIFY(!access.write(0, uint32_t(address), data.data(), uint32_t(length), erase));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QCOMPARE(countRequests(*rig.pixavon, 57), 0);
        // Aligned, the same write lands.
        const uint32_t aligned = uint32_t(address) & ~0xFFFFu;
        const uint32_t fitting = std::min<uint32_t>(uint32_t(length), 0x100000 - aligned);
        QVERIFY(access.write(0, aligned, data.data(), fitting, true));
        QVERIFY(rig.pixavon->readEepromBytes(0, aligned, fitting) ==
                std::vector<uint8_t>(data.begin(), data.begin() + fitting));
    }

    // Progress: the erase phase climbs to its share of the work, the transfer runs from 0.5 to 1.
    void progressShape_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("sectors");
        QTest::newRow("100 bytes, sector much larger") << 100 << 1;
        QTest::newRow("four sectors") << 200000 << 4;
    }

    void progressShape()
    {
        QFETCH(int, length);
        QFETCH(int, sectors);
        Rig rig(smallDevice(1.0, 250.0));
        XmegaEepromAccess access(*rig.device());
        std::vector<double> reports;
        std::vector<std::optional<UpdatePhase>> phases;
        UpdateProgress whole([&](const UpdateProgress::Report& report) {
            reports.push_back(report.fraction);
            phases.push_back(report.phase);
        });
        access.setProgress(&whole);
        XmegaEepromAccess::Session session(access);
        const std::vector<uint8_t> data = pattern(size_t(length));
        rig.pixavon->clearRequestLog();
        QVERIFY(access.write(0, 0x40000, data.data(), uint32_t(length), true));

        // One erase request for exactly the sectors the data needs.
        const auto requests = rig.pixavon->vendorRequests();
        const auto erase = std::find_if(requests.begin(), requests.end(), [](const auto& e) { return e.setup.bRequest == 55; });
        QVERIFY(erase != requests.end());
        QCOMPARE(erase->data.size(), size_t(8));
        QCOMPARE(int(erase->data[0] | erase->data[1] << 8), 4); // first sector 0x40000 / 64 KiB
        QCOMPARE(int(erase->data[4]), sectors);

        // Two steps weighed by what they cover: the erase up to its share, then the transfer.
        const double pages = std::ceil(length / 256.0) * 256.0;
        const double eraseShare = sectors * 65536.0 / (pages + sectors * 65536.0);
        const auto transferStart = std::find(phases.begin(), phases.end(), std::optional<UpdatePhase>(UpdatePhase::Write));
        QVERIFY2(transferStart != phases.end(), "the write step starts");
        const size_t firstWrite = size_t(transferStart - phases.begin());
        QVERIFY2(firstWrite >= size_t(sectors > 1 ? sectors : 1), "erasing reports while it polls");
        for (size_t i = 0; i < reports.size(); ++i) {
            if (i > 0)
                QVERIFY2(reports[i] >= reports[i - 1], "progress does not go back");
            if (i < firstWrite) {
                QVERIFY(phases[i] == UpdatePhase::Erase);
                QVERIFY(reports[i] >= 0.0 && reports[i] <= eraseShare + 1e-9);
            } else {
                // The last report, once the write is done, ends the steps.
                QVERIFY(phases[i] == UpdatePhase::Write || (i + 1 == reports.size() && !phases[i]));
                QVERIFY(reports[i] >= eraseShare - 1e-9 && reports[i] <= 1.0);
            }
        }
        QVERIFY(qAbs(reports[firstWrite] - eraseShare) < 1e-9);
        QCOMPARE(reports.back(), 1.0);
        // Polls are 100 ms apart.
        for (const auto& sleep : rig.clock.sleeps())
            if (sleep >= std::chrono::milliseconds(100))
                QCOMPARE(sleep, std::chrono::nanoseconds(std::chrono::milliseconds(100)));
    }

    // The geometry is asked once per session, however many reads and writes it holds; a new
    // session asks again (the device may have been changed in between).
    void geometryOncePerSession()
    {
        Rig rig(smallDevice());
        XmegaEepromAccess access(*rig.device());
        const std::vector<uint8_t> data = pattern(70000);
        std::vector<uint8_t> back(data.size());
        rig.pixavon->clearRequestLog();
        {
            XmegaEepromAccess::Session session(access);
            QVERIFY(access.write(0, 0x10000, data.data(), uint32_t(data.size()), true));
            QVERIFY(access.read(0, 0x10000, back.data(), uint32_t(back.size())));
            QCOMPARE(access.pageSize(0), 256u);
            QVERIFY(access.write(0, 0x40000, data.data(), uint32_t(data.size()), false));
        }
        QVERIFY(back == data);
        QCOMPARE(countRequests(*rig.pixavon, 53), 1);
        {
            XmegaEepromAccess::Session session(access);
            QCOMPARE(access.sectorSize(0), 65536u);
        }
        QCOMPARE(countRequests(*rig.pixavon, 53), 2);
    }

    // The erase wait ends when the erase can be done, not up to a fixed poll later: from the
    // second erase on (the time per sector known) the question that finds it done comes within a
    // few milliseconds of its end.
    void eraseWaitEndsWithTheErase_data()
    {
        QTest::addColumn<int>("sectors");
        QTest::newRow("one sector") << 1;
        QTest::newRow("five sectors") << 5;
    }

    void eraseWaitEndsWithTheErase()
    {
        QFETCH(int, sectors);
        Rig rig(smallDevice(1.0, 45.0));
        XmegaEepromAccess access(*rig.device());
        XmegaEepromAccess::Session session(access);
        const std::vector<uint8_t> data = pattern(size_t(sectors) * 65536);
        // The first erase teaches the time per sector.
        QVERIFY(access.write(0, 0, data.data(), 256, true));
        rig.pixavon->clearRequestLog();
        QVERIFY(access.write(0, 0x80000, data.data(), uint32_t(data.size()), true));
        QVERIFY(rig.pixavon->readEepromBytes(0, 0x80000, uint32_t(data.size())) == data);

        // From the erase request to the question that found it done.
        std::chrono::nanoseconds erased{0}, answered{0};
        int polls = 0;
        for (const auto& entry : rig.pixavon->vendorRequests()) {
            if (entry.setup.bRequest == 55)
                erased = entry.completedAt;
            if (entry.setup.bRequest == 56) {
                answered = entry.completedAt;
                ++polls;
            }
        }
        const auto needed = std::chrono::milliseconds(45 * sectors);
        const auto took = answered - erased;
        QVERIFY2(took >= needed && took < needed + std::chrono::milliseconds(6),
                 qPrintable(QStringLiteral("%1 ms for %2 ms of erasing").arg(took.count() / 1e6).arg(needed.count())));
        // A handful of questions, not one per millisecond.
        QVERIFY2(polls <= 20, qPrintable(QString::number(polls)));
    }

    // A device still programming after the transfer: the write returns only once it is done.
    void waitsForWriteToFinish()
    {
        // Four pages of 2 s each outlast the 5 s the finishing transfer waits for the device.
        Rig rig(smallDevice(1.0, 45.0, 2000.0));
        XmegaEepromAccess access(*rig.device());
        XmegaEepromAccess::Session session(access);
        const std::vector<uint8_t> data = pattern(1024);
        QVERIFY(access.write(0, 0x10000, data.data(), uint32_t(data.size()), false));
        bool busy = true;
        QVERIFY(rig.device()->eepromWriteInProgress(busy));
        QVERIFY2(!busy, "the write returned while the device was still programming");
        const auto sleeps = rig.clock.sleeps();
        QVERIFY2(std::count(sleeps.begin(), sleeps.end(), std::chrono::nanoseconds(std::chrono::milliseconds(100))) >= 2,
                 "the device stayed busy for several polls");
        QVERIFY(rig.pixavon->readEepromBytes(0, 0x10000, 1024) == data);
    }

    // A read reports the transfer and ends with 1.0.
    void readProgress()
    {
        Rig rig(smallDevice());
        XmegaEepromAccess access(*rig.device());
        std::vector<double> reports;
        UpdateProgress whole([&](const UpdateProgress::Report& report) { reports.push_back(report.fraction); });
        access.setProgress(&whole);
        XmegaEepromAccess::Session session(access);
        std::vector<uint8_t> back(40000);
        QVERIFY(access.read(0, 0, back.data(), uint32_t(back.size())));
        QCOMPARE(reports, (std::vector<double>{0.5, 1.0}));
    }

    // A stop asked for while the device erases lets the erase finish, then fails the write
    // before any data is sent; the guard then ends the session, and a later write stops before
    // it starts. (Asked for here from the progress report of the erase polling loop.)
    void stopAtSafePoint()
    {
        Rig rig(smallDevice(1.0, 250.0));
        XmegaEepromAccess access(*rig.device());
        {
            XmegaEepromAccess::Session session(access);
            UpdateProgress whole([&access](const UpdateProgress::Report& report) {
                if (report.fraction > 0.0 && report.phase == UpdatePhase::Erase && !access.isStopRequested())
                    QVERIFY(access.cancel());
            });
            access.setProgress(&whole);
            const std::vector<uint8_t> data = pattern(300000);
            QVERIFY(!access.write(0, 0, data.data(), uint32_t(data.size()), true));
            QCOMPARE(countRequests(*rig.pixavon, 57), 0); // no data was sent
            QVERIFY(access.isSessionActive());
            rig.pixavon->clearRequestLog();
            QVERIFY(!access.write(0, 0, data.data(), 256, true));
            QVERIFY(rig.pixavon->vendorRequests().size() <= 2); // select and information only
        }
        QVERIFY(!access.isSessionActive());
        QVERIFY(!rig.pixavon->sessionOpen());
        // The erase that was running when the stop came was let finish: 5 sectors erased.
        const auto erased = rig.pixavon->readEepromBytes(0, 0, 5 * 65536);
        QVERIFY(std::all_of(erased.begin(), erased.end(), [](uint8_t b) { return b == 0xFF; }));
    }

    // A stop during the transfer takes effect between two chunks: whole chunks moved, the rest
    // not sent; a stop held back by an Uninterruptible scope does not cut the write.
    void stopBetweenChunks()
    {
        Rig rig(smallDevice());
        XmegaEepromAccess access(*rig.device());
        XmegaEepromAccess::Session session(access);
        const std::vector<uint8_t> data = pattern(200000);
        UpdateProgress first([&access](const UpdateProgress::Report& report) {
            if (report.fraction > 0.6 && report.phase == UpdatePhase::Write && !access.isStopRequested())
                access.cancel();
        });
        access.setProgress(&first);
        QVERIFY(!access.write(0, 0, data.data(), uint32_t(data.size()), true));
        uint64_t sent = 0;
        for (const auto& entry : rig.pixavon->requestLog())
            if (entry.kind == SimulatedPixavon::LogEntry::Kind::BulkOut)
                sent += entry.transferred;
        QVERIFY(sent > 0 && sent < data.size());
        QCOMPARE(sent % 32768, uint64_t(0));

        access.clearStop();
        UpdateProgress second([&access](const UpdateProgress::Report& report) {
            if (report.fraction > 0.6 && report.phase == UpdatePhase::Write)
                access.cancel();
        });
        access.setProgress(&second);
        {
            XmegaEepromAccess::Uninterruptible whole(access);
            QVERIFY(access.write(0, 0, data.data(), uint32_t(data.size()), true));
        }
        QVERIFY(rig.pixavon->readEepromBytes(0, 0, uint32_t(data.size())) == data);
    }

    // Finished means every sector asked for was erased: a device whose pending count drops to
    // zero after fewer sectors fails the write before any data is sent. An erase whose counts
    // keep moving without ever reaching the end is given up on (in the rig's virtual time), and
    // nothing is written either. Without the fault the same write goes through.
    void eraseThatDoesNotFinishFails_data()
    {
        QTest::addColumn<bool>("stopsShort");
        QTest::newRow("stops short") << true;
        QTest::newRow("never ends") << false;
    }

    void eraseThatDoesNotFinishFails()
    {
        QFETCH(bool, stopsShort);
        Rig rig(smallDevice());
        if (stopsShort)
            rig.pixavon->setEraseSectorLimit(2);
        else
            rig.pixavon->setEraseNeverEnds(true);
        XmegaEepromAccess access(*rig.device());
        XmegaEepromAccess::Session session(access);
        const std::vector<uint8_t> data = pattern(3 * 65536);
        rig.pixavon->clearRequestLog();
        QVERIFY(!access.write(0, 0, data.data(), uint32_t(data.size()), true));
        QCOMPARE(countRequests(*rig.pixavon, 57), 0);
        rig.pixavon->clearFaults();
        QVERIFY(access.write(0, 0, data.data(), uint32_t(data.size()), true));
    }

    // A session the device reports while nobody on this host holds one (a run that ended
    // without closing it) is ended and replaced by the guard; one this host holds is not.
    void sessionLeftOpenIsRecovered()
    {
        Rig rig(smallDevice());
        QVERIFY(rig.device()->beginEepromSession()); // as an interrupted run leaves it
        QVERIFY(rig.pixavon->sessionOpen());
        XmegaEepromAccess access(*rig.device());
        {
            XmegaEepromAccess::Session session(access);
            QVERIFY(session.ownsSession());
            uint8_t bytes[256];
            QVERIFY(access.read(0, 0, bytes, sizeof bytes));
            // A second object still cannot use the session this host now holds.
            XmegaEepromAccess other(*rig.device());
            XmegaEepromAccess::Session second(other);
            QVERIFY(!second.ownsSession());
            QVERIFY(!other.read(0, 0, bytes, sizeof bytes));
            QVERIFY(access.read(0, 0, bytes, sizeof bytes));
        }
        QVERIFY(!rig.pixavon->sessionOpen());
        QVERIFY(!access.wasSessionRefused());
    }

    // A device that will not end the session it is in: the guard says so, and nothing else is sent.
    void sessionThatWillNotEnd()
    {
        Rig rig(smallDevice());
        QVERIFY(rig.device()->beginEepromSession());
        rig.pixavon->failRequest(50, 1, 1000);
        XmegaEepromAccess access(*rig.device());
        XmegaEepromAccess::Session session(access);
        QVERIFY(!session.ownsSession());
        QVERIFY(access.wasSessionRefused());
        uint8_t bytes[256];
        QVERIFY(!access.read(0, 0, bytes, sizeof bytes));
    }

    void zeroPageSize()
    {
        Rig rig(smallDevice());
        rig.pixavon->setEepromPageSize(0, 0);
        XmegaEepromAccess access(*rig.device());
        XmegaEepromAccess::Session session(access);
        const std::vector<uint8_t> data = pattern(512);
        QVERIFY(!access.write(0, 0, data.data(), 512, true));
        uint8_t bytes[256];
        QVERIFY(!access.read(0, 0, bytes, sizeof bytes));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
    }
};

QTEST_GUILESS_MAIN(tst_XmegaEepromAccess)
#include "tst_xmegaeepromaccess.moc"
