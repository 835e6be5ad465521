// A Pixavon that vanishes at each vendor request of a full update in turn, and at points inside
// its bulk transfers, with the update running through the real libusb over the usbfs emulator:
// every run ends in a reported failure, none in success, no part that was only partly written
// reads back the package's version, and the host does not keep asking a device that is gone.
// Both ways a host controller ends transfers on unplug are tried: no device, and an I/O error.
//
// The sweep is split into shards (PIXAVON_SWEEP_SHARD=k/n) that ctest runs side by side; each
// shard takes every n-th case, so together they cover every request and every bulk point.

#include "demofirmware.h"
#include "filestore.h"
#include "partialwrite.h"
#include "updatesession.h"
#include "pixavonxmegadevice.h"
#include "pixavonxmegausbnotifier.h"
#include "qtxmegausbnotifier.h"
#include "simulatedbus.h"
#include "simulatedpixavon.h"
#include "usbfsemulator.h"
#include "virtualclock.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <map>
#include <memory>

using OVD::Pixavon::FirmwareUpdate::UpdateResult;
using OVD::Pixavon::FirmwareUpdate::UpdateSession;
using OVD::Pixavon::PixavonXmegaDevice;
using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using OVD::USB::PixavonXmegaUSBDevice;
using UsbfsEmulation::UsbfsEmulator;
namespace DF = OVD::Pixavon::DemoFirmware;
using SimFixtures::partialWriteFault;

namespace {

using Handle = OVD::USB::QtXmegaUSBDevice<PixavonXmegaUSBDevice>;

// Transfers the host may still try on a device that has gone: the one that learns it is gone
// (after an I/O error, the next one). Anything more is asking a gone device again.
constexpr int kTransfersAfterUnplug = 2;
constexpr int kBulkPoints = 16;

std::shared_ptr<SimulatedPixavon> olderPixavon()
{
    SimulatedPixavon::Config config;
    static const std::vector<uint8_t> eeprom = DF::makeEeprom(DF::Generation::Older, config.uuid);
    config.eeproms = {SimulatedPixavon::EepromGeometry{DF::kEepromSize, DF::kSectorSize, DF::kPageSize}};
    // The template is copied once, straight into the device (no erased EEPROM made first).
    return std::make_shared<SimulatedPixavon>(config, std::vector<std::vector<uint8_t>>{eeprom});
}

// One device on the bus, announced through the notifier stack over libusb as a handle.
class Rig : private OVD::USB::QtXmegaUSBNotifier<PixavonXmegaUSBDevice>::Delegate {
public:
    Rig(SimulatedBus& simulatedBus, std::shared_ptr<SimulatedPixavon> device) : bus(simulatedBus), pixavon(std::move(device))
    {
        bus.plug(pixavon);
        notifier = new OVD::USB::QtXmegaUSBNotifier<PixavonXmegaUSBDevice>();
        notifier->setUSBNotifier(new OVD::USB::PixavonXmegaUSBNotifier());
        notifier->setDelegate(this);
        notifier->startUSBNotifier(false);
    }
    ~Rig() override
    {
        handles.clear();
        notifier->setDelegate(nullptr);
        notifier->release();
        bus.unplug(pixavon);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool announced() const { return !handles.empty(); }
    const Handle& handle() const { return handles.front(); }

    SimulatedBus& bus;
    std::shared_ptr<SimulatedPixavon> pixavon;

private:
    void onDeviceAdded(const Handle& handle) override { handles.push_back(handle); }
    void onDeviceRebooted(const Handle&) override {}
    void onDeviceRemoved(const Handle&) override {}

    OVD::USB::QtXmegaUSBNotifier<PixavonXmegaUSBDevice>* notifier = nullptr;
    std::vector<Handle> handles;
};

struct RunResult {
    bool completed = false;
    bool ok = false;
};

RunResult runWorker(const std::shared_ptr<PixavonXmegaDevice>& device)
{
    UpdateSession session(device, "tst_libusbunplugsweep");
    QSignalSpy finished(&session, &UpdateSession::finished);
    session.start();
    session.wait();
    RunResult result;
    result.completed = finished.count() == 1;
    result.ok = result.completed && finished.first().first().value<UpdateResult>().ok();
    return result;
}

} // namespace

class tst_LibusbUnplugSweep : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void unplugSweep();

private:
    // One run that the device leaves as armed; the outcome is checked.
    void check(const QString& where, int unplugErrno, const std::function<void(SimulatedPixavon&)>& arm);

    std::shared_ptr<SimulatedBus> bus;
    std::unique_ptr<UsbfsEmulator> emulator;
    std::unique_ptr<OVD::USB::VirtualClock> clock;
    std::unique_ptr<OVD::USB::Clock::Override> useClock;
    QTemporaryDir packageFolder;
    OVD::Pixavon::FirmwareUpdate::FileStore store;
    int shard = 0;
    int shards = 1;
    int runs = 0;
    int failures = 0;
};

void tst_LibusbUnplugSweep::initTestCase()
{
    qunsetenv("PIXAVON_SIMULATOR");
    std::string why;
    if (!UsbfsEmulator::preloadActive(&why))
        QSKIP(why.c_str());
    const QStringList part = qEnvironmentVariable("PIXAVON_SWEEP_SHARD", QStringLiteral("0/1")).split(QLatin1Char('/'));
    QCOMPARE(part.size(), 2);
    shard = part[0].toInt();
    shards = part[1].toInt();
    QVERIFY(shards >= 1 && shard >= 0 && shard < shards);

    // The demo package that the demo bundle carries.
    const QString package = qEnvironmentVariable("PIXAVON_BUILD_DIR") + QStringLiteral("/demo/pixavon-demo.bin");
    QVERIFY2(QFile::copy(package, packageFolder.filePath(QStringLiteral("pixavon-demo.bin"))), qPrintable(package));
    store.setPaths({packageFolder.path().toStdString()});

    // The engine's polls on virtual time; the device answers at once (no timing).
    clock = std::make_unique<OVD::USB::VirtualClock>();
    useClock = std::make_unique<OVD::USB::Clock::Override>(*clock);
    bus = std::make_shared<SimulatedBus>();
    emulator = std::make_unique<UsbfsEmulator>(bus);
    QVERIFY2(emulator->isReady(&why), why.c_str());
}

void tst_LibusbUnplugSweep::cleanup()
{
    bus->unplugAll();
    QVERIFY2(QTest::qWaitFor([this] { return emulator->waitUntilClosed(0); }, 5000), "a device node is still open");
    emulator->collect();
}

void tst_LibusbUnplugSweep::cleanupTestCase()
{
    if (emulator)
        qInfo("shard %d of %d: %d runs, %d failures reported, 0 successes", shard, shards, runs, failures);
    emulator.reset();
    bus.reset();
    useClock.reset();
}

void tst_LibusbUnplugSweep::check(const QString& where, int unplugErrno,
                                  const std::function<void(SimulatedPixavon&)>& arm)
{
    UsbfsEmulator::Options options;
    options.unplugErrno = unplugErrno;
    emulator->setOptions(options);
    auto pixavon = olderPixavon();
    {
        Rig rig(*bus, pixavon);
        QVERIFY2(rig.announced(), qPrintable(where + ": not announced"));
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&store);
        arm(*pixavon);
        const RunResult run = runWorker(device);
        ++runs;
        QVERIFY2(run.completed, qPrintable(where + ": the run did not end"));
        QVERIFY2(!run.ok, qPrintable(where + ": a run on a device that vanished reported success"));
        ++failures;
        const QString fault = partialWriteFault(*pixavon);
        QVERIFY2(fault.isEmpty(), qPrintable(where + ": " + fault));
        const auto node = emulator->deviceFor(pixavon);
        QVERIFY2(node && node->isUnplugged(), qPrintable(where + ": the device did not vanish"));
        const int asked = node->counters().submittedAfterUnplug;
        QVERIFY2(asked <= kTransfersAfterUnplug,
                 qPrintable(QStringLiteral("%1: %2 transfers tried on a device that had gone").arg(where).arg(asked)));
    }
    QVERIFY2(QTest::qWaitFor([this] { return emulator->waitUntilClosed(0); }, 5000),
             qPrintable(where + ": the node was not closed"));
    emulator->collect();
}

void tst_LibusbUnplugSweep::unplugSweep()
{
    // A full update, once, to learn its requests and how much moves over the bulk pipes.
    std::vector<std::pair<int, int>> requests; // (code, nth of that code)
    uint64_t bulkBytes = 0;
    {
        auto pixavon = olderPixavon();
        Rig rig(*bus, pixavon);
        QVERIFY(rig.announced());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&store);
        pixavon->clearRequestLog();
        QVERIFY(runWorker(device).ok);
        std::map<int, int> seen;
        for (const auto& entry : pixavon->requestLog()) {
            if (entry.isVendor())
                requests.emplace_back(entry.setup.bRequest, ++seen[entry.setup.bRequest]);
            else if (entry.kind != SimulatedPixavon::LogEntry::Kind::Control)
                bulkBytes += entry.transferred;
        }
    }
    QVERIFY2(QTest::qWaitFor([this] { return emulator->waitUntilClosed(0); }, 5000), "the node was not closed");
    emulator->collect();
    QVERIFY(requests.size() > 20);
    if (shard == 0)
        qInfo("a full update: %zu vendor requests, %llu bulk bytes", requests.size(), (unsigned long long)bulkBytes);

    // Case i is this shard's when i % shards == shard; the two unplug statuses alternate.
    int index = 0;
    for (size_t i = 0; i < requests.size(); ++i, ++index) {
        if (index % shards != shard)
            continue;
        const auto [code, nth] = requests[i];
        const int unplugErrno = index % 2 ? EPROTO : ENODEV;
        check(QStringLiteral("request %1 (code %2 #%3, %4)").arg(i).arg(code).arg(nth).arg(unplugErrno == ENODEV ? "no device" : "I/O error"),
              unplugErrno, [code = code, nth = nth](SimulatedPixavon& p) { p.unplugAtRequest(uint8_t(code), nth); });
        if (QTest::currentTestFailed())
            return;
    }
    for (int step = 1; step < kBulkPoints; ++step, ++index) {
        if (index % shards != shard)
            continue;
        const uint64_t after = bulkBytes * uint64_t(step) / kBulkPoints + 7;
        const int unplugErrno = index % 2 ? EPROTO : ENODEV;
        check(QStringLiteral("after %1 bulk bytes (%2)").arg(after).arg(unplugErrno == ENODEV ? "no device" : "I/O error"),
              unplugErrno, [after](SimulatedPixavon& p) { p.unplugAfterBulkBytes(after); });
        if (QTest::currentTestFailed())
            return;
    }
}

QTEST_GUILESS_MAIN(tst_LibusbUnplugSweep)
#include "tst_libusbunplugsweep.moc"
