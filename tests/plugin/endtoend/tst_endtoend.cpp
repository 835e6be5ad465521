// The whole flow as a user meets it: the shell's window with the Pixavon plug-in loaded from the
// bundle's plug-in folder by the shell's own loader, over the simulated bus.
//
// The plug-in carries its own copy of the simulator (it is linked into the library). The test
// hands its bus to that copy through the simulator's install function, found in the loaded
// library, so the devices it plugs, unplugs and inspects are the ones the plug-in sees.

#include "appdefaults.h"
#include "demofirmware.h"
#include "family.h"
#include "flatimagebutton.h"
#include "launcherpushbutton.h"
#include "pluginloader.h"
#include "simulatedbus.h"
#include "simulatorpresets.h"
#include "vidaduredozowindow.h"
#include "visibledeviceswidget.h"

#include <QJsonObject>
#include <QLabel>
#include <QPluginLoader>
#include <QLibrary>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using OVD::Sim::SimulatorPresets;
namespace DF = OVD::Pixavon::DemoFirmware;

namespace {

// The mangled name of SimulatedBus::install taking a shared_ptr to the bus. A change to its
// namespace, name or parameter type changes this string too, and resolve() then finds nothing.
const char kInstallSymbol[] = "_ZN3OVD3Sim12SimulatedBus7installESt10shared_ptrIS1_E";
// Three minutes at most for an update; the waits that use it end as soon as their condition holds.
constexpr int kUpdateTimeoutMs = 180000;

QString pluginFile()
{
    return pluginRootFolder() + QStringLiteral("/Pixavon/libPixavonSetupPlugin.so");
}

// Installs the bus in the plug-in's copy of the simulator.
bool installInPlugin(const std::shared_ptr<SimulatedBus>& bus)
{
    // Names the same file the shell's loader opened, so the symbol comes from the copy already in
    // the process and not from a second one. The QLibrary destructor does not unload it.
    QLibrary library(pluginFile());
    // The cast is unchecked, so the pointer type has to match the real signature, including the
    // shared_ptr passed by value.
    auto install = reinterpret_cast<void (*)(std::shared_ptr<SimulatedBus>)>(library.resolve(kInstallSymbol));
    if (!install)
        return false;
    install(bus);
    return true;
}

std::shared_ptr<SimulatedPixavon> makePixavon(SimulatorPresets::Firmware firmware, int index)
{
    // The index picks the device's identity: the two-device test uses 0 and 1 to get two distinct
    // units.
    return SimulatorPresets::makePixavon(firmware, SimulatorPresets::presetUuid(index), 0.0);
}

QString hex8(uint32_t value)
{
    // Pads to eight lower-case digits, so 0x1A2B becomes 0x00001a2b, the form the build details
    // are compared with.
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The update sheet as the user sees it.
class Sheet
{
public:
    // A null widget is allowed and stands for no open sheet: the queries then return empty or
    // false.
    explicit Sheet(QWidget* widget) : sheet(widget) {}

    bool isOpen() const { return sheet && sheet->isVisible(); }
    // The heading shown: the title, or the single text of the failure state.
    QString state() const
    {
        if (!sheet)
            return QString();
        // The first visible label with text is taken as the heading, so the result depends on the
        // order of the sheet's child labels. Hidden labels of other states are passed over.
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            if (label->isVisibleTo(sheet) && !label->text().isEmpty())
                return label->text();
        }
        return QString();
    }
    // Lists the buttons shown at the moment; an empty list is what the tests expect while an
    // update runs.
    QStringList buttons() const
    {
        QStringList texts;
        if (sheet) {
            for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
                if (button->isVisibleTo(sheet))
                    texts.append(button->text());
            }
        }
        return texts;
    }
    // Returns false when no visible button has exactly this text, so callers can verify that the
    // click happened.
    bool click(const QString& text) const
    {
        if (!sheet)
            return false;
        for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(sheet) && button->text() == text) {
                button->click();
                return true;
            }
        }
        return false;
    }
    QProgressBar* progressBar() const { return sheet ? sheet->findChild<QProgressBar*>() : nullptr; }

private:
    // A QPointer turns null when the dialog is deleted, so isOpen() can still be asked after the
    // sheet has closed and gone.
    QPointer<QWidget> sheet;
};

// Records the sheet's headings and bar values as they change.
class SheetRecorder : public QObject
{
public:
    explicit SheetRecorder(const Sheet& watched) : sheet(watched)
    {
        // The bar is looked up only once, here. The recorder must therefore be made while the
        // sheet is open, or percents stays empty.
        if (QProgressBar* bar = sheet.progressBar())
            connect(bar, &QProgressBar::valueChanged, this, [this](int value) { percents.append(value); });
        // QLabel has no signal for a changed text, so the headings are polled, while the bar
        // reports its own changes.
        connect(&timer, &QTimer::timeout, this, &SheetRecorder::sample);
        timer.start(2);
        // Takes the first heading at once, before the timer has had a chance to fire.
        sample();
    }
    void sample()
    {
        const QString current = sheet.state();
        // Only a change is recorded: the samples A, A, B give A, B. A heading that came back later
        // would be listed again.
        if (!current.isEmpty() && (states.isEmpty() || states.last() != current))
            states.append(current);
    }

    QStringList states;
    QList<int> percents;

private:
    // A copy of the caller's Sheet, following the same widget through its own QPointer.
    Sheet sheet;
    QTimer timer;
};

} // namespace

// Every test function, and every data row, gets a new window and a new bus from init() and loses
// them in cleanup(). A test normally plugs its devices, calls start(), and then waits with the
// QTRY macros, which keep the event loop running so that the update and the device notices can
// proceed.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pluginIdentity();
    void arrival_data();
    void arrival();
    void updateWritesThePackageImages();
    void unplugDuringUpdateFailsAndOffersItAgain();
    void removalWhileTheSheetIsOpen();
    void secondDeviceArrivingDuringUpdate();
    void buildDetailsWithOneDeviceAndOnePackage();
    void updateByKeyboardAlone();

private:
    void start();
    bool showsDevice(const QString& version, bool updateAvailable) const;
    QString launcherText() const;
    Sheet openSheet() const;
    void clickUpdateNow();

    // Shared with the plug-in's copy of the simulator between init() and cleanup().
    std::shared_ptr<SimulatedBus> bus;
    std::unique_ptr<VidadUredozoWindow> window;
};

void TestEndToEnd::initTestCase()
{
    // Cleared before the plug-in is loaded, so that a value from the caller's environment cannot
    // reach it.
    qunsetenv("PIXAVON_SIMULATOR");
    AppDefaults::loadResources();
    // Fails the whole run early, with the path, instead of letting each test fail at loading.
    QVERIFY2(QFile::exists(pluginFile()), qPrintable(pluginFile()));
}

void TestEndToEnd::init()
{
    bus = std::make_shared<SimulatedBus>();
    window = std::make_unique<VidadUredozoWindow>();
    // Exactly one plug-in must load. The bus is installed after that but before start() shows the
    // window, so the devices a test plugs beforehand are already on it at start-up.
    QCOMPARE(loadPlugins(window.get(), getPluginDirectories()), 1);
    QVERIFY2(installInPlugin(bus), "the plug-in carries no simulator install function");
}

void TestEndToEnd::cleanup()
{
    // The window goes first, while the bus still exists. Then the devices are unplugged and
    // pending events delivered, and the plug-in is given a null bus so that it lets go of this one
    // before the last reference here is dropped.
    window.reset();
    bus->unplugAll();
    QCoreApplication::processEvents();
    installInPlugin(nullptr);
    bus.reset();
}

void TestEndToEnd::start()
{
    window->show();
    // Start-up finishes in the event loop, so the flag is waited for and not read once.
    QTRY_VERIFY(window->isStarted());
}

QString TestEndToEnd::launcherText() const
{
    // Serves the failure messages, for example "Pixavon|Version 1.1|Software update
    // available.|Version 1.2". The last part is blank when the available version is hidden.
    VisibleDevicesWidget* launcher = window->getLauncher();
    return QStringList({launcher->getNameLabel()->text(), launcher->getCurrentFirmwareLabel()->text(),
                        launcher->getFirmwareStatusLabel()->text(),
                        launcher->getAvailableFirmwareLabel()->isVisibleTo(launcher)
                            ? launcher->getAvailableFirmwareLabel()->text()
                            : QString()})
        .join(QLatin1Char('|'));
}

bool TestEndToEnd::showsDevice(const QString& version, bool updateAvailable) const
{
    VisibleDevicesWidget* launcher = window->getLauncher();
    // The status text and the button's visibility both have to agree with updateAvailable. The
    // offered version is compared only when there is an update, and it is fixed at 1.2, the
    // release the tests expect from the bundled package.
    return launcher->getPages()->currentIndex() == launcher->getFirmwarePage()
        // With a second one attached the name carries the end of the serial number.
        && launcher->getNameLabel()->text().startsWith(QLatin1String("Pixavon"))
        && launcher->getCurrentFirmwareLabel()->text() == version
        && launcher->getFirmwareStatusLabel()->text()
               == (updateAvailable ? QLatin1String("Software update available.") : QLatin1String("Software is up to date."))
        && launcher->getUpdateButton()->isVisibleTo(launcher) == updateAvailable
        && (!updateAvailable || launcher->getAvailableFirmwareLabel()->text() == QLatin1String("Version 1.2"));
}

Sheet TestEndToEnd::openSheet() const
{
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // The dialog is recognised by its class name through the meta-object, which needs no
        // declaration of the class here. Hidden dialogs are skipped, so a closed one that still
        // exists is not returned.
        if (child->inherits("FirmwareUpdateDialog") && child->isVisible())
            return Sheet(child);
    }
    return Sheet(nullptr);
}

void TestEndToEnd::clickUpdateNow()
{
    // A real mouse event is sent, which a hidden or disabled button would not act on; hence the
    // check before it.
    QPushButton* button = window->getLauncher()->getUpdateButton();
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestEndToEnd::pluginIdentity()
{
    QPluginLoader loader(pluginFile());
    // The metadata is read from the file without running plug-in code; instance() below is what
    // creates the root object.
    const QJsonObject meta = loader.metaData();
    QCOMPARE(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("com.orvandelladesign.VidadUredozo.PixavonPlugin"));
    QCOMPARE(meta.value(QStringLiteral("className")).toString(), QStringLiteral("PixavonPlugin"));
    QCOMPARE(meta.value(QStringLiteral("MetaData")).toObject(),
             QJsonObject({{QStringLiteral("version"), QStringLiteral("1.0.0")}}));

    // The same root object for every request, answering the interface by both names.
    QObject* root = loader.instance();
    QVERIFY(root);
    QCOMPARE(QPluginLoader(pluginFile()).instance(), root);
    QVERIFY(root->qt_metacast("VidadUredozoPlugin"));
    QVERIFY(root->qt_metacast("com.orvandelladesign.VidadUredozo.VidadUredozoPlugin/1.0"));

    // Its pictures are registered by loading it (this program carries none of its own).
    for (const auto& [name, size] : {std::pair{":Pixavon", QSize(400, 200)}, std::pair{":PixavonThumb", QSize(200, 64)},
                                     std::pair{":Pixavon@2x", QSize(800, 400)}, std::pair{":PixavonThumb@2x", QSize(400, 128)}})
        QCOMPARE(QImage(QLatin1String(name)).size(), size);
}

void TestEndToEnd::arrival_data()
{
    // Both rows must end in the same launcher state, whichever comes first, the device or the
    // window.
    QTest::addColumn<bool>("beforeStart");
    QTest::newRow("attached before start-up") << true;
    QTest::newRow("plugged in after start-up") << false;
}

void TestEndToEnd::arrival()
{
    QFETCH(bool, beforeStart);
    auto pixavon = makePixavon(SimulatorPresets::Firmware::Older, 0);
    if (beforeStart)
        bus->plug(pixavon);
    start();
    VisibleDevicesWidget* launcher = window->getLauncher();
    if (!beforeStart) {
        // Shows that the window came up empty, so the later page change is due to the plug alone.
        QCOMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
        bus->plug(pixavon);
    }
    // The older device runs 1.1 and the package carries 1.2, so an update must be offered.
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.1"), true), qPrintable(launcherText()));
    QVERIFY(!launcher->getDeviceButton()->isEnabled());
    QCOMPARE(window->getDeviceList().numberOfDevice(), 1);

    bus->unplug(pixavon);
    QTRY_COMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
}

void TestEndToEnd::updateWritesThePackageImages()
{
    auto pixavon = makePixavon(SimulatorPresets::Firmware::Older, 0);
    bus->plug(pixavon);
    start();
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.1"), true), qPrintable(launcherText()));

    clickUpdateNow();
    // The sheet is looked for once, without waiting: the click has to open it before it returns.
    Sheet sheet = openSheet();
    QVERIFY(sheet.isOpen());
    // Made before the event loop runs again, so the first heading and the early bar values are not
    // missed.
    SheetRecorder recorder(sheet);
    QVERIFY2(sheet.buttons().isEmpty(), qPrintable(sheet.buttons().join(',')));
    // A running update must keep the family from agreeing to close; the same call is expected to
    // return true once the update is complete.
    QVERIFY(!window->getFamilies().first()->okToClose());

    QTRY_COMPARE_WITH_TIMEOUT(sheet.state(), QStringLiteral("Software Update is Complete"), kUpdateTimeoutMs);
    // The heading may have changed since the last timer tick. One more sample picks it up, and
    // does nothing if it is already recorded.
    recorder.sample();
    // The full list is compared, so a passing error or an extra heading between the two would fail
    // the test.
    QCOMPARE(recorder.states, QStringList({"Updating Your Pixavon...", "Software Update is Complete"}));
    QVERIFY2(!recorder.percents.isEmpty(), "the bar never moved");
    // Repeated values are accepted: 10, 10, 40 passes, while 40, 10 does not.
    QVERIFY2(std::is_sorted(recorder.percents.begin(), recorder.percents.end()), "the percentage went back");
    QCOMPARE(recorder.percents.last(), 100);
    QCOMPARE(sheet.buttons(), QStringList({"Close"}));
    QVERIFY(window->getFamilies().first()->okToClose());

    QVERIFY(sheet.click(QStringLiteral("Close")));
    QTRY_VERIFY(!sheet.isOpen());
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.2"), false), qPrintable(launcherText()));

    // The EEPROM holds the current release exactly as a device made with it would: the package
    // images with this device's serial patched in and the CRC renewed, the version fields
    // restored, and the constants stamped with the new release.
    const std::vector<uint8_t> eeprom = pixavon->eepromContents(0);
    // Built with the device's own uuid, because the serial patched into the image differs from
    // unit to unit.
    const std::vector<uint8_t> expected = DF::makeEeprom(DF::Generation::Current, pixavon->uuid());
    const DF::FirmwareSet current = DF::makeFirmwareSet(DF::Generation::Current);
    struct Region {
        const char* name;
        uint32_t address;
        size_t length;
    };
    // Only these three regions are compared; bytes outside them may differ without failing the
    // test.
    for (const Region& region : {Region{"Sonix image", DF::kSonixAddress, current.sonix.size()},
                                 Region{"processor image", DF::kCpuAddress, current.cpu.size()},
                                 Region{"constants", DF::kConstantsAddress, current.constants.size()}}) {
        // Checked before the iterators are formed, since moving one past the end of the vector is
        // undefined.
        QVERIFY(region.address + region.length <= eeprom.size());
        const auto begin = eeprom.begin() + region.address;
        // Stops at the first differing byte. The message adds its offset to the region's start, so
        // offset 0x10 in a region at 0x100 is reported as 0x110.
        const auto mismatch = std::mismatch(begin, begin + region.length, expected.begin() + region.address);
        QVERIFY2(mismatch.first == begin + region.length,
                 qPrintable(QStringLiteral("%1 differs at 0x%2")
                                .arg(QLatin1String(region.name))
                                .arg(region.address + (mismatch.first - begin), 0, 16)));
    }
}

void TestEndToEnd::unplugDuringUpdateFailsAndOffersItAgain()
{
    auto pixavon = makePixavon(SimulatorPresets::Firmware::Older, 0);
    bus->plug(pixavon);
    start();
    QTRY_VERIFY(showsDevice(QStringLiteral("Version 1.1"), true));

    // Vanishes a few megabytes into the Sonix image.
    pixavon->unplugAfterBulkBytes(3u * 1024 * 1024);
    clickUpdateNow();
    Sheet sheet = openSheet();
    QVERIFY(sheet.isOpen());
    SheetRecorder recorder(sheet);

    QTRY_COMPARE_WITH_TIMEOUT(sheet.state(), QStringLiteral("Updating the Pixavon software failed."), kUpdateTimeoutMs);
    recorder.sample();
    QCOMPARE(recorder.states, QStringList({"Updating Your Pixavon...", "Updating the Pixavon software failed."}));
    QCOMPARE(sheet.buttons(), QStringList({"Close"}));
    VisibleDevicesWidget* launcher = window->getLauncher();
    // The launcher drops the device while the failed sheet is still open, not only after it is
    // closed.
    QTRY_COMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());

    QVERIFY(sheet.click(QStringLiteral("Close")));
    QTRY_VERIFY(!sheet.isOpen());
    QCOMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());

    // Back on the bus, half written: the update is offered again, and this time it completes.
    pixavon->clearFaults();
    bus->plug(pixavon);
    // showsDevice() is not used here, because it would also demand a certain current version, and
    // this device is only half written. The offer itself is what counts.
    QTRY_VERIFY2(launcher->getPages()->currentIndex() == launcher->getFirmwarePage()
                     && launcher->getFirmwareStatusLabel()->text() == QLatin1String("Software update available.")
                     && launcher->getUpdateButton()->isVisibleTo(launcher),
                 qPrintable(launcherText()));
    clickUpdateNow();
    // A new lookup is needed, as the first Sheet follows the dialog that was closed.
    Sheet again = openSheet();
    QTRY_COMPARE_WITH_TIMEOUT(again.state(), QStringLiteral("Software Update is Complete"), kUpdateTimeoutMs);
    QVERIFY(again.click(QStringLiteral("Close")));
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.2"), false), qPrintable(launcherText()));
}

void TestEndToEnd::removalWhileTheSheetIsOpen()
{
    auto pixavon = makePixavon(SimulatorPresets::Firmware::Older, 0);
    bus->plug(pixavon);
    start();
    QTRY_VERIFY(showsDevice(QStringLiteral("Version 1.1"), true));
    clickUpdateNow();
    Sheet sheet = openSheet();
    // The update is finished before the unplugging, so this removal cannot end in the failure
    // state.
    QTRY_COMPARE_WITH_TIMEOUT(sheet.state(), QStringLiteral("Software Update is Complete"), kUpdateTimeoutMs);

    // Unplugged before the sheet is closed: the device leaves the launcher, and closing the
    // sheet announces nothing for a device that is gone.
    bus->unplug(pixavon);
    VisibleDevicesWidget* launcher = window->getLauncher();
    QTRY_COMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
    QVERIFY(sheet.click(QStringLiteral("Close")));
    QTRY_VERIFY(!sheet.isOpen());
    // Checked after the sheet has closed: closing must not bring the removed device back into the
    // list.
    QCOMPARE(window->getDeviceList().numberOfDevice(), 0);
    QCOMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
}

void TestEndToEnd::secondDeviceArrivingDuringUpdate()
{
    auto first = makePixavon(SimulatorPresets::Firmware::Older, 0);
    auto second = makePixavon(SimulatorPresets::Firmware::Older, 1);
    bus->plug(first);
    start();
    QTRY_VERIFY(showsDevice(QStringLiteral("Version 1.1"), true));
    // Taken before the update starts, to be compared byte for byte at the end.
    const std::vector<uint8_t> secondBefore = second->eepromContents(0);

    clickUpdateNow();
    Sheet sheet = openSheet();
    QVERIFY(sheet.isOpen());
    bus->plug(second);
    // The newcomer has to be listed while the first update runs. The heading on the next line
    // shows that the sheet was not disturbed by it.
    QTRY_COMPARE(window->getDeviceList().numberOfDevice(), 2);
    QCOMPARE(sheet.state(), QStringLiteral("Updating Your Pixavon..."));

    QTRY_COMPARE_WITH_TIMEOUT(sheet.state(), QStringLiteral("Software Update is Complete"), kUpdateTimeoutMs);
    QVERIFY(sheet.click(QStringLiteral("Close")));
    // The launcher still shows the first device here, now updated; the right arrow then moves on
    // to the second.
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.2"), false), qPrintable(launcherText()));

    // The newcomer was left alone and still needs its update.
    window->getLauncher()->getRightArrow()->click();
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.1"), true), qPrintable(launcherText()));
    QVERIFY(second->eepromContents(0) == secondBefore);
}

void TestEndToEnd::buildDetailsWithOneDeviceAndOnePackage()
{
    auto pixavon = makePixavon(SimulatorPresets::Firmware::Older, 0);
    bus->plug(pixavon);
    start();
    QTRY_COMPARE(window->getDeviceList().numberOfDevice(), 1);
    Family* family = window->getFamilies().first();
    QCOMPARE(family->getName(), QStringLiteral("Pixavons"));

    const QString text = family->getBuildInfo();
    // Time, tag and revision change from build to build, so this head is matched by pattern:
    // twelve digits, a tag that may be empty, and forty hex digits or a dash. Everything after it
    // is compared exactly.
    static const QRegularExpression block(QStringLiteral(
        "^\\*\\* Build information\\n\\tTime:     \\t\\d{12}\\n\\tRC Tag:   \\t[^\\n]*\\n"
        "\\tRevision: \\t(?:[0-9a-f]{40}|-)\\n"));
    const QRegularExpressionMatch head = block.match(text);
    QVERIFY2(head.hasMatch(), qPrintable(text));

    const DF::FirmwareSet older = DF::makeFirmwareSet(DF::Generation::Older);
    const DF::FirmwareSet current = DF::makeFirmwareSet(DF::Generation::Current);
    // The call with four values fills %1 to %4 in one go, and the last call fills the marker that
    // is left, %5, with the serial number. Versions of the connected device carry an asterisk,
    // those of the package do not.
    const QString expected = QStringLiteral("\n** Connected Devices: \n"
                                            "\nPixavon:\n"
                                            "\tProduct Id:\t0x5ee6\n"
                                            "\tSerial Number:\t%5\n"
                                            "\tFPGA Version:\t*%1\n"
                                            "\tCPU Version:\t*%2\n"
                                            "\n** Available Firmware:\n"
                                            "\nPixavon:\n"
                                            "\tProduct Id:\t0x5ee6\n"
                                            "\tFPGA Version:\t%3\n"
                                            "\tCPU Version:\t%4\n")
                                 .arg(hex8(older.sonixVersion), hex8(older.cpuChecksum),
                                      hex8(current.sonixVersion), hex8(current.cpuChecksum))
                                 .arg(QString::fromStdU16String(pixavon->serialNumber()));
    QCOMPARE(pixavon->serialNumber().size(), size_t(20)); // the serial the device itself reports
    // The pattern is anchored at the start, so its captured length is also the position where the
    // rest begins.
    QCOMPARE(text.mid(head.capturedLength()), expected);
}

// From "Update Now" to the closed sheet with the keyboard alone: Tab reaches the button, Return
// starts the update, the running sheet holds the keyboard with no stop to go to, the result
// offers one stop (Close), and Return closes it.
void TestEndToEnd::updateByKeyboardAlone()
{
    auto pixavon = makePixavon(SimulatorPresets::Firmware::Older, 0);
    bus->plug(pixavon);
    start();
    window->activateWindow();
    // Keyboard focus is only reported for an active window, so the test cannot go on without it.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.1"), true), qPrintable(launcherText()));
    // Keys go to whatever has the focus, as they would for a user, or to the window if nothing
    // has. Events are processed after each key so that focus changes settle before the next one.
    auto type = [this](Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.get(), key);
        QCoreApplication::processEvents();
    };

    QPushButton* updateNow = window->getLauncher()->getUpdateButton();
    // Stops as soon as the button has the focus. The limit of six keeps an unreachable button from
    // looping for ever, and the comparison below then reports it.
    for (int i = 0; i < 6 && QApplication::focusWidget() != updateNow; ++i)
        type(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), updateNow);
    type(Qt::Key_Return);
    Sheet sheet = openSheet();
    QVERIFY(sheet.isOpen());

    // With no button to stop at, the dialog itself is expected to hold the focus.
    QWidget* running = QApplication::focusWidget();
    QVERIFY(running && running->inherits("FirmwareUpdateDialog"));
    type(Qt::Key_Tab);
    type(Qt::Key_Return);
    // Neither Tab nor Return may have moved the focus out of the running sheet or closed it.
    QCOMPARE(QApplication::focusWidget(), running);

    QTRY_COMPARE_WITH_TIMEOUT(sheet.state(), QStringLiteral("Software Update is Complete"), kUpdateTimeoutMs);
    // The cast gives null while the dialog still has the focus, so this waits until a button has
    // taken it over.
    QTRY_VERIFY(qobject_cast<QPushButton*>(QApplication::focusWidget()));
    auto* close = qobject_cast<QPushButton*>(QApplication::focusWidget());
    QCOMPARE(close->text(), QStringLiteral("Close"));
    type(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), close); // the only stop
    type(Qt::Key_Return);
    QTRY_VERIFY(!sheet.isOpen());
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.2"), false), qPrintable(launcherText()));
}

// Supplies main() with the application object and runs the private slots: initTestCase() once,
// then init() and cleanup() around each test.
QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
