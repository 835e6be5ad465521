// The update flow over a simulated Pixavon: the prompt, the running sheet and its outcome, what
// the flow reports, and the family's close veto while a device is being written.

#include "cardpushbutton.h"
#include "demofirmware.h"
#include "devicedatanotice.h"
#include "devicelock.h"
#include "firmwareupdatecontroller.h"
#include "firmwarestatereader.h"
#include "firmwareupdatedialog.h"
#include "installedbus.h"
#include "ipixavon.h"
#include "pixavonfamily.h"
#include "simulatorpresets.h"
#include "visibleusbpixavon.h"
#include "visibleusbpixavonfirmwareupdater.h"

#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using OVD::Sim::SimulatorPresets;

namespace {

// A Pixavon that offers no firmware updater (the base class's answer).
class PixavonWithoutUpdater : public VisiblePixavon
{
public:
    explicit PixavonWithoutUpdater(Family* family) : VisiblePixavon(family) {}
    std::shared_ptr<OVD::Pixavon::IPixavon>& device() override { return none; }

private:
    std::shared_ptr<OVD::Pixavon::IPixavon> none;
};

QList<int> percentages(const QSignalSpy& spy)
{
    QList<int> result;
    for (const QList<QVariant>& call : spy)
        result.append(call.at(0).toInt());
    return result;
}

// With SHOTS set to a path prefix (for example /tmp/shots/ui-), the window is saved as
// <prefix><name>.png, for a person to look at; without it nothing is saved.
void saveShot(QWidget* window, const char* name)
{
    const QString prefix = qEnvironmentVariable("SHOTS");
    if (!prefix.isEmpty())
        QVERIFY(window->grab().save(prefix + QLatin1String(name) + QStringLiteral(".png")));
}

// A sheet's message as one line: the sheet breaks a long one where its two lines come out even.
QString messageOf(const CommonDialog* sheet)
{
    return sheet->messageLabel()->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString describe(const QList<int>& values)
{
    QStringList parts;
    for (int value : values)
        parts.append(QString::number(value));
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestFirmwareUpdateController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void percentForFraction_data();
    void percentForFraction();
    void flowWithoutSheet_data();
    void flowWithoutSheet();
    void declineReportsFalseAndWritesNothing();
    void runReachesOutcome_data();
    void runReachesOutcome();
    void busyDeviceFailsUntouched();
    void closeIsVetoedWhileWriting();
    void repeatedRequestKeepsOneFlow();
    void shutdownWaitsForTheWrite();
    void deviceRemoved_data();
    void deviceRemoved();
    void deviceDataWrittenBackOnArrival_data();
    void deviceDataWrittenBackOnArrival();

private:
    VisibleUSBPixavon* attach(SimulatorPresets::Firmware firmware);
    VisibleUSBPixavon* arrivedDevice();

    std::unique_ptr<SimFixtures::InstalledBus> installed;
    std::shared_ptr<SimulatedBus> bus;
    std::shared_ptr<SimulatedPixavon> pixavon;
    QMainWindow* window = nullptr;
    PixavonFamily* family = nullptr;
};

void TestFirmwareUpdateController::initTestCase()
{
    // The product's faces, as the program registers them: the sheets lay their texts out in them.
    for (const char* face : {":/OpenSans-Light", ":/OpenSans-Regular", ":/OpenSans-Semibold"})
        QVERIFY(QFontDatabase::addApplicationFont(QString::fromLatin1(face)) >= 0);
}

void TestFirmwareUpdateController::init()
{
    installed = std::make_unique<SimFixtures::InstalledBus>();
    bus = installed->bus;
    window = new QMainWindow;
    window->resize(780, 680);
    window->show();
    family = new PixavonFamily(window);
}

void TestFirmwareUpdateController::cleanup()
{
    family->destroy();
    delete window;
    bus->unplugAll();
    QCoreApplication::processEvents();
    installed.reset();
    pixavon.reset();
    bus.reset();
}

VisibleUSBPixavon* TestFirmwareUpdateController::attach(SimulatorPresets::Firmware firmware)
{
    pixavon = SimulatorPresets::makePixavon(firmware, SimulatorPresets::presetUuid(0), 0.0);
    bus->plug(pixavon);
    family->init(0);
    return arrivedDevice();
}

VisibleUSBPixavon* TestFirmwareUpdateController::arrivedDevice()
{
    // The first arrival is announced by init(), later ones through the event loop.
    if (!QTest::qWaitFor([this] { return !family->visibleDevices().isEmpty(); }, 10000))
        return nullptr;
    auto* device = static_cast<VisibleUSBPixavon*>(family->visibleDevices().first());
    // The launcher's answers come from a worker; the flows start from a device that has given them.
    if (!QTest::qWaitFor([device] { return device->firmwareStateKnown(); }, 10000))
        return nullptr;
    return device;
}

void TestFirmwareUpdateController::percentForFraction_data()
{
    QTest::addColumn<float>("fraction");
    QTest::addColumn<int>("percent");
    QTest::newRow("start") << 0.0f << 0;
    QTest::newRow("almost done") << 0.999f << 99;
    QTest::newRow("done") << 1.0f << 100;
    QTest::newRow("unknown") << -1.0f << -1;
    QTest::newRow("slightly negative") << -0.001f << -1;
}

void TestFirmwareUpdateController::percentForFraction()
{
    QFETCH(float, fraction);
    QFETCH(int, percent);
    QCOMPARE(VisibleUSBPixavonFirmwareUpdater::percentForFraction(fraction), percent);
}

void TestFirmwareUpdateController::flowWithoutSheet_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("startNow");
    QTest::newRow("current firmware, ask first") << "current" << false;
    QTest::newRow("device without updater") << "no updater" << true;
    QTest::newRow("device gone") << "none" << true;
}

void TestFirmwareUpdateController::flowWithoutSheet()
{
    QFETCH(QString, device);
    QFETCH(bool, startNow);
    PixavonWithoutUpdater withoutUpdater(family);
    VisibleDevice* target = nullptr;
    if (device == QLatin1String("current"))
        target = attach(SimulatorPresets::Firmware::Current);
    else if (device == QLatin1String("no updater"))
        target = &withoutUpdater;

    FirmwareUpdateController controller(window, target);
    QSignalSpy reported(&controller, &FirmwareUpdateController::firmwareUpdated);
    controller.updateFirmware(startNow);
    QCOMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(0).toBool(), true);
    QVERIFY(!controller.updateDialog());
    QVERIFY(!window->findChild<FirmwareUpdateDialog*>());
}

void TestFirmwareUpdateController::declineReportsFalseAndWritesNothing()
{
    VisibleUSBPixavon* device = attach(SimulatorPresets::Firmware::Older);
    QVERIFY(device);
    const std::vector<uint8_t> before = pixavon->eepromContents(0);

    FirmwareUpdateController controller(window, device);
    QSignalSpy reported(&controller, &FirmwareUpdateController::firmwareUpdated);
    controller.updateFirmware(false);
    FirmwareUpdateDialog* dialog = controller.updateDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->status(), FirmwareUpdateDialog::NeedsUpdate);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Your Pixavon Needs a Software Update"));
    QVERIFY(dialog->noButton()->isVisible());
    QCOMPARE(dialog->noButton()->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog->yesButton()->text(), QStringLiteral("Update"));
    QVERIFY(reported.isEmpty());

    dialog->noButton()->click();
    QTRY_COMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(0).toBool(), false);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!device->isUpdating());
    QVERIFY(pixavon->eepromContents(0) == before);
}

void TestFirmwareUpdateController::runReachesOutcome_data()
{
    QTest::addColumn<int>("firmware");
    QTest::addColumn<bool>("startNow");
    QTest::addColumn<bool>("writes");
    QTest::newRow("older, accepted in the prompt") << int(SimulatorPresets::Firmware::Older) << false << true;
    QTest::newRow("older, started at once") << int(SimulatorPresets::Firmware::Older) << true << true;
    QTest::newRow("current, started at once") << int(SimulatorPresets::Firmware::Current) << true << false;
}

void TestFirmwareUpdateController::runReachesOutcome()
{
    QFETCH(int, firmware);
    QFETCH(bool, startNow);
    QFETCH(bool, writes);
    VisibleUSBPixavon* device = attach(SimulatorPresets::Firmware(firmware));
    QVERIFY(device);
    const std::vector<uint8_t> before = pixavon->eepromContents(0);

    FirmwareUpdateController controller(window, device);
    QSignalSpy reported(&controller, &FirmwareUpdateController::firmwareUpdated);
    QSignalSpy progress(device->getFirmwareUpdater(), &DeviceFirmwareUpdater::firmwareUpdateProgress);
    controller.updateFirmware(startNow);
    FirmwareUpdateDialog* dialog = controller.updateDialog();
    QVERIFY(dialog);
    if (!startNow)
        dialog->yesButton()->click();

    QCOMPARE(dialog->status(), FirmwareUpdateDialog::Updating);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Updating Your Pixavon..."));
    QVERIFY(dialog->progressBar()->isVisible());
    QVERIFY(!dialog->closeButton()->isVisible() && !dialog->noButton()->isVisible());
    // No way out while writing: a stray close does nothing.
    controller.onCloseOrDeclineClicked();
    QVERIFY(reported.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(dialog->status(), FirmwareUpdateDialog::Succeeded, 120000);
    QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Software Update is Complete"));
    if (writes && !startNow)
        saveShot(window, "success");
    QVERIFY(dialog->closeButton()->isVisible());
    QCOMPARE(dialog->closeButton()->text(), QStringLiteral("Close"));
    QVERIFY(reported.isEmpty());

    const QList<int> percents = percentages(progress);
    if (writes) {
        QVERIFY2(!percents.isEmpty(), "no progress reported");
        QCOMPARE(percents.last(), 100);
        QVERIFY2(std::is_sorted(percents.begin(), percents.end()), qPrintable(describe(percents)));
        QVERIFY(pixavon->eepromContents(0) != before);
    } else {
        QVERIFY(percents.isEmpty());
        QVERIFY(pixavon->eepromContents(0) == before);
    }
    // The device object answers live; the visible device is asked again when the family hears
    // of the outcome.
    QVERIFY(device->device()->isFirmwareCurrent());

    dialog->closeButton()->click();
    QTRY_COMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(0).toBool(), true);
    QVERIFY(!dialog->isVisible());
}

void TestFirmwareUpdateController::busyDeviceFailsUntouched()
{
    // Another program holds the device's update lock: the flow ends failed without a single
    // EEPROM request, and a later run (once the lock is free) updates as usual.
    VisibleUSBPixavon* device = attach(SimulatorPresets::Firmware::Older);
    QVERIFY(device);
    const std::string serial = device->device()->uniqueId();
    QCOMPARE(serial.size(), size_t(32));
    auto other = std::make_unique<OVD::Pixavon::FirmwareUpdate::DeviceLock>();
    QCOMPARE(other->acquire(serial, "pixavonctl"), OVD::Pixavon::FirmwareUpdate::DeviceLock::Result::Acquired);
    const std::vector<uint8_t> before = pixavon->eepromContents(0);
    pixavon->clearRequestLog();

    FirmwareUpdateController controller(window, device);
    controller.updateFirmware(true);
    FirmwareUpdateDialog* dialog = controller.updateDialog();
    QVERIFY(dialog);
    QTRY_COMPARE(dialog->status(), FirmwareUpdateDialog::Failed);
    auto* updater = device->updater();
    QCOMPARE(int(updater->lastResult().reason), int(OVD::Pixavon::FirmwareUpdate::UpdateFailure::InUse));
    QVERIFY(updater->lastResult().untouched);
    // The sheet names the holder, and says to wait.
    QVERIFY2(dialog->messageLabel()->text().simplified().contains(QLatin1String("being updated by pixavonctl (process ")), qPrintable(dialog->messageLabel()->text()));
    QVERIFY2(dialog->messageLabel()->text().simplified().contains(QLatin1String("Wait until that update has finished.")), qPrintable(dialog->messageLabel()->text()));
    QVERIFY(!updater->isUpdating());
    for (const auto& entry : pixavon->vendorRequests()) {
        const uint8_t code = entry.setup.bRequest;
        QVERIFY2(code != 54 && code != 55 && code != 57, "an erase or a write reached the device");
    }
    QVERIFY(pixavon->eepromContents(0) == before);
    dialog->closeButton()->click();

    other.reset();
    FirmwareUpdateController again(window, device);
    again.updateFirmware(true);
    QTRY_COMPARE_WITH_TIMEOUT(again.updateDialog()->status(), FirmwareUpdateDialog::Succeeded, 120000);
    QVERIFY(updater->lastResult().ok());
    QVERIFY(device->device()->isFirmwareCurrent());
}

void TestFirmwareUpdateController::closeIsVetoedWhileWriting()
{
    VisibleUSBPixavon* device = attach(SimulatorPresets::Firmware::Older);
    QVERIFY(device);
    QSignalSpy changed(family, &Family::deviceInfoChanged);
    family->updateDevice(device);
    QVERIFY(device->isUpdating());
    auto* dialog = window->findChild<FirmwareUpdateDialog*>();
    QVERIFY(dialog);
    // Refused, and the sheet says why.
    QVERIFY(!family->okToClose());
    QVERIFY(messageOf(dialog).contains(QStringLiteral("cannot quit while the update is in progress")));
    // Beside the warning, which stays for the whole write.
    QVERIFY(messageOf(dialog).startsWith(QStringLiteral("Do not unplug this Pixavon while the update is in progress.")));
    saveShot(window, "close-notice");
    QTRY_COMPARE_WITH_TIMEOUT(dialog->status(), FirmwareUpdateDialog::Succeeded, 120000);
    QVERIFY(family->okToClose());
    QVERIFY(changed.isEmpty());

    // Return on the finished sheet presses Close; the sheet goes at once, the outcome follows.
    // (What the device's state was is noted at each announcement: the answers may come before
    // the test looks.)
    QVector<bool> knownWhenAnnounced;
    connect(family, &Family::deviceInfoChanged, this, [&] { knownWhenAnnounced << device->firmwareStateKnown(); });
    dialog->setFocus();
    QTest::keyClick(dialog, Qt::Key_Return);
    QVERIFY(!dialog->isVisible());
    // At once the launcher says the device is being asked; the answers follow.
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).value<VisibleDevice*>(), static_cast<VisibleDevice*>(device));
    QCOMPARE(changed.at(1).at(0).value<VisibleDevice*>(), static_cast<VisibleDevice*>(device));
    QCOMPARE(knownWhenAnnounced, (QVector<bool>{false, true}));
    QVERIFY(!device->firmwareUpdateAvailable());
    QCOMPARE(device->currentFirmwareString(), QStringLiteral("Version 1.2"));
    // The finished flow and its sheet are released.
    QTRY_VERIFY(!window->findChild<FirmwareUpdateDialog*>());
}

void TestFirmwareUpdateController::repeatedRequestKeepsOneFlow()
{
    // "Update Now" pressed again (from the keyboard, under the open sheet) while writing and
    // after the outcome: still one sheet, one flow, one report.
    VisibleUSBPixavon* device = attach(SimulatorPresets::Firmware::Older);
    QVERIFY(device);
    QSignalSpy changed(family, &Family::deviceInfoChanged);
    family->updateDevice(device);
    family->updateDevice(device);
    QCOMPARE(window->findChildren<FirmwareUpdateDialog*>().size(), 1);
    auto* dialog = window->findChild<FirmwareUpdateDialog*>();
    QTRY_COMPARE_WITH_TIMEOUT(dialog->status(), FirmwareUpdateDialog::Succeeded, 120000);
    family->updateDevice(device);
    QCOMPARE(window->findChildren<FirmwareUpdateDialog*>().size(), 1);
    QCOMPARE(dialog->status(), FirmwareUpdateDialog::Succeeded);

    dialog->closeButton()->click();
    QTRY_VERIFY(changed.count() >= 1);
    QTRY_VERIFY(window->findChildren<FirmwareUpdateDialog*>().isEmpty());
    // One more announcement: the device's answers after the update.
    QTRY_COMPARE(changed.count(), 2);
    QVERIFY(family->okToClose());
}

void TestFirmwareUpdateController::shutdownWaitsForTheWrite()
{
    // A quit that skips the close veto: the family's tear-down returns only once the device
    // has been written completely.
    VisibleUSBPixavon* device = attach(SimulatorPresets::Firmware::Older);
    QVERIFY(device);
    family->updateDevice(device);
    QVERIFY(device->isUpdating());
    family->destroy();
    QVERIFY2(device->device()->isFirmwareCurrent(), "the write was cut short");
}

void TestFirmwareUpdateController::deviceRemoved_data()
{
    QTest::addColumn<bool>("whileWriting");
    QTest::newRow("unplugged while writing") << true;
    QTest::newRow("unplugged while asking") << false;
}

void TestFirmwareUpdateController::deviceRemoved()
{
    QFETCH(bool, whileWriting);
    VisibleUSBPixavon* device = attach(SimulatorPresets::Firmware::Older);
    QVERIFY(device);
    FirmwareUpdateController controller(window, device);
    connect(family, SIGNAL(deviceRemoved(VisibleDevice*)), &controller, SLOT(onDeviceRemoved(VisibleDevice*)));
    QSignalSpy reported(&controller, &FirmwareUpdateController::firmwareUpdated);

    if (whileWriting) {
        pixavon->unplugAfterBulkBytes(1024 * 1024);
        controller.updateFirmware(true);
    } else {
        controller.updateFirmware(false);
        bus->unplug(pixavon);
    }
    QTRY_VERIFY(family->visibleDevices().isEmpty());
    QVERIFY(!controller.targetDevice());
    FirmwareUpdateDialog* dialog = controller.updateDialog();
    QVERIFY(dialog);
    if (!whileWriting) {
        QCOMPARE(dialog->status(), FirmwareUpdateDialog::NeedsUpdate);
        QTRY_VERIFY(!controller.updater()); // released with its device
        dialog->yesButton()->click();
    }

    QTRY_COMPARE_WITH_TIMEOUT(dialog->status(), FirmwareUpdateDialog::Failed, 120000);
    if (whileWriting) {
        // The failure keeps its title and says why in one line.
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Updating the Pixavon software failed."));
        QCOMPARE(dialog->messageLabel()->text().simplified(), QStringLiteral("The Pixavon was unplugged during the update. Plug it in again and run the update again."));
        QVERIFY(dialog->messageLabel()->isVisibleTo(dialog));
        QVERIFY(!dialog->singleTextLabel()->isVisibleTo(dialog));
        saveShot(window, "failure-line");
    } else {
        QCOMPARE(dialog->singleTextLabel()->text(), QStringLiteral("Updating the Pixavon software failed."));
        QVERIFY(!dialog->titleLabel()->isVisibleTo(dialog));
    }
    QCOMPARE(dialog->closeButton()->text(), QStringLiteral("Close"));
    QVERIFY(reported.isEmpty());
    // Escape presses Close on a finished sheet.
    dialog->setFocus();
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_COMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(0).toBool(), false);
    // The updater of a device that went mid-run is released once it has reported.
    QTRY_VERIFY(!controller.updater());
}

void TestFirmwareUpdateController::deviceDataWrittenBackOnArrival_data()
{
    // What happens at the first arrival after the interruption: "" nothing in the way.
    QTest::addColumn<QString>("firstArrival");
    QTest::newRow("written back on arrival") << "";
    QTest::newRow("write-back fails, then works on the next arrival") << "write fails";
    QTest::newRow("another program writes the device: left to it") << "locked";
    QTest::newRow("changed since: the user decides, then it goes back") << "changed since";
}

// An update cut off by an unplug at the stamp's write leaves the constants sector erased and its
// copy on this computer; when the device comes back, the copy goes back (with the stamp) before
// anything else, and a sheet says so, or says that it could not and what to do.
void TestFirmwareUpdateController::deviceDataWrittenBackOnArrival()
{
    QFETCH(QString, firstArrival);
    constexpr uint32_t kSector = 65536;
    const uint32_t constants = OVD::Pixavon::DemoFirmware::kConstantsAddress;

    // A complete run on the same device shows which write is the stamp's, and the sector it
    // leaves: the device's own data with the stamp.
    VisibleUSBPixavon* device = attach(SimulatorPresets::Firmware::Older);
    QVERIFY(device);
    const std::vector<uint8_t> original = pixavon->readEepromBytes(0, constants, kSector);
    pixavon->clearRequestLog();
    family->updateDevice(device);
    auto* sheet = window->findChild<FirmwareUpdateDialog*>();
    QVERIFY(sheet);
    QTRY_COMPARE_WITH_TIMEOUT(sheet->status(), FirmwareUpdateDialog::Succeeded, 120000);
    const std::vector<uint8_t> stamped = pixavon->readEepromBytes(0, constants, kSector);
    QVERIFY(stamped != original);
    int stampWrite = 0;
    int writes = 0;
    for (const auto& entry : pixavon->vendorRequests()) {
        if (entry.setup.bRequest != 57 || entry.data.size() != 4)
            continue;
        ++writes;
        const uint32_t page = uint32_t(entry.data[0]) | uint32_t(entry.data[1]) << 8 |
                              uint32_t(entry.data[2]) << 16 | uint32_t(entry.data[3]) << 24;
        if (stampWrite == 0 && uint64_t(page) * 256 == constants)
            stampWrite = writes;
    }
    QVERIFY(stampWrite > 0);
    sheet->closeButton()->click();
    QTRY_VERIFY(!window->findChild<FirmwareUpdateDialog*>());
    bus->unplug(pixavon);
    QTRY_VERIFY(family->visibleDevices().isEmpty());

    // The same device as it was, unplugged at the stamp's write.
    device = attach(SimulatorPresets::Firmware::Older);
    QVERIFY(device);
    QVERIFY(pixavon->readEepromBytes(0, constants, kSector) == original);
    QVERIFY(!device->device()->hasPendingDeviceData());
    const std::string key = device->device()->uniqueId();
    pixavon->unplugAtRequest(57, stampWrite);
    family->updateDevice(device);
    sheet = window->findChild<FirmwareUpdateDialog*>();
    QVERIFY(sheet);
    QTRY_COMPARE_WITH_TIMEOUT(sheet->status(), FirmwareUpdateDialog::Failed, 120000);
    QCOMPARE(sheet->messageLabel()->text().simplified(), QStringLiteral("The Pixavon was unplugged during the update. Plug it in again and run the update again."));
    QTRY_VERIFY(family->visibleDevices().isEmpty());
    const std::vector<uint8_t> lost = pixavon->readEepromBytes(0, constants, kSector);
    QVERIFY(std::all_of(lost.begin(), lost.end(), [](uint8_t b) { return b == 0xFF; }));
    sheet->closeButton()->click();
    QTRY_VERIFY(!window->findChild<FirmwareUpdateDialog*>());
    QVERIFY(!window->findChild<DeviceDataNotice*>());

    if (firstArrival == QLatin1String("locked")) {
        // The copy belongs to the program that holds the device's update lock.
        OVD::Pixavon::FirmwareUpdate::DeviceLock other;
        QCOMPARE(other.acquire(key, "pixavonctl"),
                 OVD::Pixavon::FirmwareUpdate::DeviceLock::Result::Acquired);
        pixavon->clearFaults();
        bus->plug(pixavon);
        device = arrivedDevice();
        QVERIFY(device);
        QVERIFY(device->device()->hasPendingDeviceData());
        QVERIFY(!window->findChild<DeviceDataNotice*>());
        QVERIFY(pixavon->readEepromBytes(0, constants, kSector) == lost);
        bus->unplug(pixavon);
        QTRY_VERIFY(family->visibleDevices().isEmpty());
    }
    if (firstArrival == QLatin1String("changed since")) {
        // Something no interrupted update leaves: the copy waits for the user, who is told how
        // to write it back; an update is refused until then.
        pixavon->clearFaults();
        QVERIFY(pixavon->writeEepromBytes(0, constants + 5 * 256 + 17, {0x12}));
        const std::vector<uint8_t> changed = pixavon->readEepromBytes(0, constants, kSector);
        bus->plug(pixavon);
        DeviceDataNotice* notice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notice = window->findChild<DeviceDataNotice*>()), 60000);
        QCOMPARE(int(notice->outcome()), int(DeviceDataNotice::Outcome::NeedsDecision));
        QCOMPARE(notice->titleLabel()->text(), QStringLiteral("Your Pixavon's Own Data Could Not Be Restored"));
        QVERIFY2(messageOf(notice).contains(QStringLiteral("pixavonctl restore-data")), qPrintable(messageOf(notice)));
        saveShot(window, "restore-needs-decision");
        device = arrivedDevice();
        QVERIFY(device);
        QVERIFY(device->device()->hasPendingDeviceData());
        QVERIFY(pixavon->readEepromBytes(0, constants, kSector) == changed);
        notice->setFocus();
        QTest::keyClick(notice, Qt::Key_Escape);
        QTRY_VERIFY(!window->findChild<DeviceDataNotice*>());
        family->updateDevice(device);
        sheet = window->findChild<FirmwareUpdateDialog*>();
        QVERIFY(sheet);
        QTRY_COMPARE_WITH_TIMEOUT(sheet->status(), FirmwareUpdateDialog::Failed, 60000);
        QVERIFY2(sheet->messageLabel()->text().contains(QStringLiteral("pixavonctl restore-data")),
                 qPrintable(sheet->messageLabel()->text()));
        saveShot(window, "update-refused-kept-data");
        QVERIFY(pixavon->readEepromBytes(0, constants, kSector) == changed);
        sheet->closeButton()->click();
        QTRY_VERIFY(!window->findChild<FirmwareUpdateDialog*>());
        // The device is asked again after the run; that round ends before the unplug, so that it
        // does not still hold the device's lock when the device comes back.
        FirmwareStateReader::waitForAll();
        bus->unplug(pixavon);
        QTRY_VERIFY(family->visibleDevices().isEmpty());
        // Back as the interruption left it, for the write-back below.
        QVERIFY(pixavon->writeEepromBytes(0, constants, lost));
    }
    if (firstArrival == QLatin1String("write fails")) {
        pixavon->clearFaults();
        pixavon->failRequest(57, 1, 1000);
        bus->plug(pixavon);
        DeviceDataNotice* notice = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notice = window->findChild<DeviceDataNotice*>()), 60000);
        QVERIFY(notice->isVisible());
        QVERIFY(!notice->writtenBack());
        QCOMPARE(notice->titleLabel()->text(), QStringLiteral("Your Pixavon's Own Data Could Not Be Restored"));
        QVERIFY(messageOf(notice).startsWith(QStringLiteral("Unplug the Pixavon and plug it in again")));
        saveShot(window, "restore-failed");
        device = arrivedDevice();
        QVERIFY(device);
        QVERIFY(device->device()->hasPendingDeviceData());
        notice->setFocus();
        QTest::keyClick(notice, Qt::Key_Escape);
        QTRY_VERIFY(!window->findChild<DeviceDataNotice*>());
        bus->unplug(pixavon);
        QTRY_VERIFY(family->visibleDevices().isEmpty());
    }

    pixavon->clearFaults();
    bus->plug(pixavon);
    DeviceDataNotice* notice = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((notice = window->findChild<DeviceDataNotice*>()), 60000);
    QVERIFY(notice->isVisible());
    QVERIFY(notice->writtenBack());
    QCOMPARE(notice->titleLabel()->text(), QStringLiteral("Your Pixavon's Own Data Was Restored"));
    QVERIFY(notice->closeButton()->isVisible());
    if (firstArrival.isEmpty())
        saveShot(window, "restore-notice");
    // The sector holds the device's own data and the stamp, byte for byte; no copy is left.
    QVERIFY(pixavon->readEepromBytes(0, constants, kSector) == stamped);
    device = arrivedDevice();
    QVERIFY(device);
    QVERIFY(!device->device()->hasPendingDeviceData());
    QCOMPARE(device->currentFirmwareString(), QStringLiteral("Version 1.2"));
    // The run did not finish: the update is offered again, and completes.
    QVERIFY(device->firmwareUpdateAvailable());
    notice->setFocus();
    QTest::keyClick(notice, Qt::Key_Return);
    QTRY_VERIFY(!window->findChild<DeviceDataNotice*>());
    family->updateDevice(device);
    sheet = window->findChild<FirmwareUpdateDialog*>();
    QVERIFY(sheet);
    QTRY_COMPARE_WITH_TIMEOUT(sheet->status(), FirmwareUpdateDialog::Succeeded, 120000);
    QVERIFY(device->device()->isFirmwareCurrent());
    QVERIFY(pixavon->readEepromBytes(0, constants, kSector) == stamped);
}

QTEST_MAIN(TestFirmwareUpdateController)
#include "tst_firmwareupdatecontroller.moc"
