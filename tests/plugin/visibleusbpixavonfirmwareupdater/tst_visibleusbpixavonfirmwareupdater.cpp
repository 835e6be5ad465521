// The updater's hold on the machine while a simulated Pixavon is written: a logind inhibitor
// lock (python3-dbusmock's logind on a private system bus) from the start of a run to its
// outcome, whichever outcome that is.

#include "installedbus.h"
#include "logindmock.h"
#include "pixavonfamily.h"
#include "simulatorpresets.h"
#include "visibleusbpixavon.h"
#include "visibleusbpixavonfirmwareupdater.h"

#include <QMainWindow>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using OVD::Sim::SimulatorPresets;

class TestVisibleUSBPixavonFirmwareUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void systemLockHeldWhileWriting_data();
    void systemLockHeldWhileWriting();

private:
    // Started before anything of this process uses the system bus: Qt connects to it once.
    LogindMock logind;
    std::unique_ptr<SimFixtures::InstalledBus> installed;
    std::shared_ptr<SimulatedBus> bus;
    std::shared_ptr<SimulatedPixavon> pixavon;
    QMainWindow* window = nullptr;
    PixavonFamily* family = nullptr;
};

void TestVisibleUSBPixavonFirmwareUpdater::initTestCase()
{
    const QString missing = logind.start();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY(logind.waitForCount(0));
}

void TestVisibleUSBPixavonFirmwareUpdater::init()
{
    installed = std::make_unique<SimFixtures::InstalledBus>();
    bus = installed->bus;
    window = new QMainWindow;
    family = new PixavonFamily(window);
}

void TestVisibleUSBPixavonFirmwareUpdater::cleanup()
{
    family->destroy();
    delete window;
    bus->unplugAll();
    QCoreApplication::processEvents();
    installed.reset();
    pixavon.reset();
    bus.reset();
}

void TestVisibleUSBPixavonFirmwareUpdater::systemLockHeldWhileWriting_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("run succeeds") << "" << true;
    QTest::newRow("a write stalls") << "write fails" << false;
    QTest::newRow("unplugged while writing") << "unplug" << false;
}

void TestVisibleUSBPixavonFirmwareUpdater::systemLockHeldWhileWriting()
{
    QFETCH(QString, fault);
    QFETCH(bool, succeeds);
    pixavon = SimulatorPresets::makePixavon(SimulatorPresets::Firmware::Older, SimulatorPresets::presetUuid(0), 0.0);
    bus->plug(pixavon);
    family->init(0);
    QTRY_VERIFY_WITH_TIMEOUT(!family->visibleDevices().isEmpty(), 10000);
    auto* device = static_cast<VisibleUSBPixavon*>(family->visibleDevices().first());
    QTRY_VERIFY_WITH_TIMEOUT(device->firmwareStateKnown(), 10000);
    auto* updater = static_cast<VisibleUSBPixavonFirmwareUpdater*>(device->getFirmwareUpdater());
    QVERIFY(updater);
    QVERIFY(!updater->holdsSystemLock());
    QCOMPARE(logind.inhibitors().size(), 0);

    if (fault == QLatin1String("write fails"))
        pixavon->failRequest(57, 2, 1000); // the write after the first image's
    else if (fault == QLatin1String("unplug"))
        pixavon->unplugAfterBulkBytes(1024 * 1024);

    // What logind holds once the device reports progress, and whether the session held the
    // lock at every progress report (seen on the session's own thread, as it writes) and
    // still at its outcome (it must not by then).
    std::atomic<int> heldAtProgress{-1};
    std::atomic<bool> heldThroughout{true};
    bool heldAtOutcome = true;
    QObject watcher; // the connections end with this row
    connect(&updater->updateSession(), &OVD::Pixavon::FirmwareUpdate::UpdateSession::progressed, &watcher,
            [&](const OVD::Pixavon::FirmwareUpdate::UpdateProgress::Report& report) {
                heldThroughout = heldThroughout && updater->holdsSystemLock();
                if (heldAtProgress < 0 && report.fraction > 0.0)
                    heldAtProgress = logind.inhibitors().size();
            }, Qt::DirectConnection);
    connect(updater, &DeviceFirmwareUpdater::firmwareUpdated, &watcher,
            [&] { heldAtOutcome = updater->holdsSystemLock(); });
    QSignalSpy outcome(updater, &DeviceFirmwareUpdater::firmwareUpdated);

    updater->updateFirmware();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), 1, 120000);
    QCOMPARE(outcome.at(0).at(0).toInt(), succeeds ? 0 : 1);
    QCOMPARE(heldAtProgress.load(), 1);
    QVERIFY(heldThroughout);
    QVERIFY2(!heldAtOutcome, "the lock outlived the run");
    QVERIFY2(logind.waitForCount(0), "logind still holds the lock after the outcome");
}

QTEST_MAIN(TestVisibleUSBPixavonFirmwareUpdater)
#include "tst_visibleusbpixavonfirmwareupdater.moc"
