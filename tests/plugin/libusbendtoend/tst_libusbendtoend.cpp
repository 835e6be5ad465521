// The whole program as a user's machine runs it: the shell's window with the Pixavon plug-in
// loaded by the shell's loader, the plug-in's libusb backend, the real libusb-1.0, and only the
// kernel replaced: the usbfs emulator shows the simulated Pixavons in sysfs and /dev/bus/usb.
// No simulated bus is installed in the plug-in, so its backend factory picks libusb.

#include "appdefaults.h"
#include "demofirmware.h"
#include "family.h"
#include "flatimagebutton.h"
#include "launcherpushbutton.h"
#include "pluginloader.h"
#include "simulatedbus.h"
#include "simulatedpixavon.h"
#include "usbfsemulator.h"
#include "vidaduredozowindow.h"
#include "virtualclock.h"
#include "visibledeviceswidget.h"
#include "withoutpermissionoverride.h"

#include <QDir>
#include <QLabel>
#include <QLibrary>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QtTest>

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <memory>

using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using UsbfsEmulation::UsbfsEmulator;
using UsbfsEmulation::WithoutPermissionOverride;
namespace DF = OVD::Pixavon::DemoFirmware;

namespace {

constexpr int kUpdateTimeoutMs = 180000;
// OVD::USB::Clock::install(OVD::USB::Clock*) in the plug-in's own copy of the USB layer.
const char kClockInstallSymbol[] = "_ZN3OVD3USB5Clock7installEPS1_";

QString pluginFile()
{
    return pluginRootFolder() + QStringLiteral("/Pixavon/libPixavonSetupPlugin.so");
}

// Installs a clock in the plug-in's USB layer (null: the real one again).
bool installClockInPlugin(OVD::USB::Clock* clock)
{
    QLibrary library(pluginFile());
    auto install = reinterpret_cast<OVD::USB::Clock* (*)(OVD::USB::Clock*)>(library.resolve(kClockInstallSymbol));
    if (!install)
        return false;
    install(clock);
    return true;
}

// A Pixavon of the given release, its EEPROM made once per release.
std::shared_ptr<SimulatedPixavon> makePixavon(DF::Generation generation)
{
    SimulatedPixavon::Config config;
    static const std::vector<uint8_t> older = DF::makeEeprom(DF::Generation::Older, config.uuid);
    config.eeproms = {SimulatedPixavon::EepromGeometry{DF::kEepromSize, DF::kSectorSize, DF::kPageSize}};
    auto pixavon = std::make_shared<SimulatedPixavon>(config);
    pixavon->setEepromContents(0, generation == DF::Generation::Older ? older : DF::makeEeprom(generation, config.uuid));
    return pixavon;
}

// The update sheet as the user sees it.
class Sheet {
public:
    explicit Sheet(QWidget* widget) : sheet(widget) {}

    bool isOpen() const { return sheet && sheet->isVisible(); }
    QString state() const
    {
        if (!sheet)
            return QString();
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            if (label->isVisibleTo(sheet) && !label->text().isEmpty())
                return label->text();
        }
        return QString();
    }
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

private:
    QPointer<QWidget> sheet;
};

// Standard error into a file for the scope.
class StderrCapture {
public:
    StderrCapture()
    {
        if (!file.open())
            return;
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { finish(); }
    QByteArray finish()
    {
        if (saved >= 0) {
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
            close(saved);
            saved = -1;
            file.seek(0);
            text = file.readAll();
        }
        return text;
    }

private:
    QTemporaryFile file;
    int saved = -1;
    QByteArray text;
};

// No file descriptor left for the scope: the lowest free descriptor becomes the limit.
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        int lowest = 0;
        while (fcntl(lowest, F_GETFD) != -1)
            ++lowest;
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowest);
        applied = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptors()
    {
        if (applied)
            setrlimit(RLIMIT_NOFILE, &saved);
    }
    bool ok() const { return applied; }

private:
    rlimit saved{};
    bool applied = false;
};

int linesContaining(const QByteArray& text, const char* needle)
{
    int count = 0;
    for (const QByteArray& line : text.split('\n'))
        count += line.contains(needle);
    return count;
}

} // namespace

class tst_LibusbEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void arrival_data();
    void arrival();
    void updateWritesThePackageImages();
    void idleWindowCostsNoCpu();
    void presentButNotAccessible();
    void usbUnavailable();

private:
    void start();
    bool showsDevice(const QString& version, bool updateAvailable) const;
    QString launcherText() const;
    Sheet openSheet() const;
    void saveShot(const QString& name);

    std::shared_ptr<SimulatedBus> bus;
    std::unique_ptr<UsbfsEmulator> emulator;
    std::unique_ptr<VidadUredozoWindow> window;
};

void tst_LibusbEndToEnd::initTestCase()
{
    qunsetenv("PIXAVON_SIMULATOR");
    std::string why;
    if (!UsbfsEmulator::preloadActive(&why))
        QSKIP(why.c_str());
    AppDefaults::loadResources();
    QVERIFY2(QFile::exists(pluginFile()), qPrintable(pluginFile()));
    bus = std::make_shared<SimulatedBus>();
    emulator = std::make_unique<UsbfsEmulator>(bus);
    QVERIFY2(emulator->isReady(&why), why.c_str());
}

void tst_LibusbEndToEnd::init()
{
    window = std::make_unique<VidadUredozoWindow>();
    QCOMPARE(loadPlugins(window.get(), getPluginDirectories()), 1);
}

void tst_LibusbEndToEnd::cleanup()
{
    // The devices go while the window is there (the family lets go of their objects), then the
    // plug-in lets go of libusb and the nodes close.
    emulator->setOptions(UsbfsEmulator::Options());
    bus->unplugAll();
    QTRY_COMPARE(window->getDeviceList().numberOfDevice(), 0);
    window.reset();
    QCoreApplication::processEvents();
    QVERIFY2(QTest::qWaitFor([this] { return emulator->waitUntilClosed(0); }, 5000), "a device node is still open");
    emulator->collect();
}

void tst_LibusbEndToEnd::cleanupTestCase()
{
    window.reset();
    emulator.reset();
    bus.reset();
}

void tst_LibusbEndToEnd::start()
{
    window->show();
    QTRY_VERIFY(window->isStarted());
}

QString tst_LibusbEndToEnd::launcherText() const
{
    VisibleDevicesWidget* launcher = window->getLauncher();
    return QStringList({launcher->getNameLabel()->text(), launcher->getModelLabel()->text(),
                        launcher->getCurrentFirmwareLabel()->text(), launcher->getFirmwareStatusLabel()->text()})
        .join(QLatin1Char('|'));
}

bool tst_LibusbEndToEnd::showsDevice(const QString& version, bool updateAvailable) const
{
    VisibleDevicesWidget* launcher = window->getLauncher();
    return launcher->getPages()->currentIndex() == launcher->getFirmwarePage() &&
           launcher->getNameLabel()->text() == QLatin1String("Pixavon") &&
           launcher->getCurrentFirmwareLabel()->text() == version &&
           launcher->getFirmwareStatusLabel()->text() ==
               (updateAvailable ? QLatin1String("Software update available.") : QLatin1String("Software is up to date.")) &&
           launcher->getUpdateButton()->isVisibleTo(launcher) == updateAvailable;
}

Sheet tst_LibusbEndToEnd::openSheet() const
{
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->inherits("FirmwareUpdateDialog") && child->isVisible())
            return Sheet(child);
    }
    return Sheet(nullptr);
}

// With PIXAVON_SHOTS_DIR set, the window as the user sees it goes there as a PNG.
void tst_LibusbEndToEnd::saveShot(const QString& name)
{
    const QString folder = qEnvironmentVariable("PIXAVON_SHOTS_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

void tst_LibusbEndToEnd::arrival_data()
{
    QTest::addColumn<bool>("beforeStart");
    QTest::newRow("attached before start-up") << true;
    QTest::newRow("plugged in after start-up") << false;
}

void tst_LibusbEndToEnd::arrival()
{
    QFETCH(bool, beforeStart);
    auto pixavon = makePixavon(DF::Generation::Older);
    if (beforeStart)
        bus->plug(pixavon);
    start();
    VisibleDevicesWidget* launcher = window->getLauncher();
    if (!beforeStart) {
        QCOMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
        bus->plug(pixavon);
    }
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.1"), true), qPrintable(launcherText()));
    QCOMPARE(window->getDeviceList().numberOfDevice(), 1);
    QVERIFY(emulator->deviceFor(pixavon)->counters().clients > 0);

    bus->unplug(pixavon);
    QTRY_COMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
    QCOMPARE(window->getDeviceList().numberOfDevice(), 0);
}

void tst_LibusbEndToEnd::updateWritesThePackageImages()
{
    auto pixavon = makePixavon(DF::Generation::Older);
    bus->plug(pixavon);
    start();
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.1"), true), qPrintable(launcherText()));

    QTest::mouseClick(window->getLauncher()->getUpdateButton(), Qt::LeftButton);
    Sheet sheet = openSheet();
    QVERIFY(sheet.isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(sheet.state(), QStringLiteral("Software Update is Complete"), kUpdateTimeoutMs);
    QVERIFY(sheet.click(QStringLiteral("Close")));
    QTRY_VERIFY(!sheet.isOpen());
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.2"), false), qPrintable(launcherText()));

    // Byte for byte what a device made with the current release holds: the package images with
    // this device's serial patched in and the CRC renewed, the version fields, the stamp.
    const std::vector<uint8_t> eeprom = pixavon->eepromContents(0);
    const std::vector<uint8_t> expected = DF::makeEeprom(DF::Generation::Current, pixavon->uuid());
    const DF::FirmwareSet current = DF::makeFirmwareSet(DF::Generation::Current);
    struct Region {
        const char* name;
        uint32_t address;
        size_t length;
    };
    for (const Region& region : {Region{"Sonix image", DF::kSonixAddress, current.sonix.size()},
                                 Region{"processor image", DF::kCpuAddress, current.cpu.size()},
                                 Region{"constants", DF::kConstantsAddress, current.constants.size()}}) {
        const auto begin = eeprom.begin() + region.address;
        const auto mismatch = std::mismatch(begin, begin + long(region.length), expected.begin() + region.address);
        QVERIFY2(mismatch.first == begin + long(region.length),
                 qPrintable(QStringLiteral("%1 differs at 0x%2")
                                .arg(QLatin1String(region.name))
                                .arg(region.address + (mismatch.first - begin), 0, 16)));
    }
}

// The window with a device on show and nothing to do: libusb's event thread, its hotplug
// monitor and the GUI's event loop all sleep.
void tst_LibusbEndToEnd::idleWindowCostsNoCpu()
{
    bus->plug(makePixavon(DF::Generation::Older));
    start();
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.1"), true), qPrintable(launcherText()));
    QTest::qWait(200);
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2000);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double used = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    qInfo("idle window with a device: %.1f ms of CPU in %lld ms", used * 1000, wall.elapsed());
    QVERIFY2(used < 0.3, qPrintable(QStringLiteral("%1 s of CPU while idle").arg(used)));
}

void tst_LibusbEndToEnd::presentButNotAccessible()
{
    // Open retries would sleep on the plug-in's clock: a virtual one shows every wait.
    OVD::USB::VirtualClock clock;
    QVERIFY2(installClockInPlugin(&clock), "the plug-in carries no clock install function");
    UsbfsEmulator::Options options;
    options.accessible = false;
    emulator->setOptions(options);
    start();
    VisibleDevicesWidget* launcher = window->getLauncher();
    QCOMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());

    auto pixavon = makePixavon(DF::Generation::Older);
    QByteArray errors;
    {
        WithoutPermissionOverride asUser;
        QVERIFY2(asUser.ok(), "cannot give up the right to override file permissions");
        StderrCapture capture;
        bus->plug(pixavon);
        QTRY_COMPARE(window->getDeviceList().numberOfDevice(), 1);
        QTest::qWait(100);
        errors = capture.finish();
    }
    installClockInPlugin(nullptr);

    // Present, with what to do, and nothing else on offer.
    QCOMPARE(launcher->getPages()->currentIndex(), launcher->getDevicePage());
    QCOMPARE(launcher->getNameLabel()->text(), QStringLiteral("Pixavon"));
    QCOMPARE(launcher->getModelLabel()->text(), QStringLiteral("Connected, but not accessible"));
    QVERIFY(!launcher->getSetupButton()->isVisibleTo(launcher));
    auto* advice = qobject_cast<QLabel*>(launcher->getSummaryWidget());
    QVERIFY(advice);
    QVERIFY(advice->isVisibleTo(launcher));
    for (const char* step : {"70-pixavon.rules", "cmake --install", "udevadm control --reload-rules",
                             "unplug the Pixavon and plug it in again"})
        QVERIFY2(advice->text().contains(QLatin1String(step)), qPrintable(advice->text()));
    saveShot(QStringLiteral("not-accessible"));

    // Said once on standard error, with the same advice; never retried, so never waited for.
    QCOMPARE(linesContaining(errors, "may not open it"), 1);
    QVERIFY2(errors.contains("udevadm control --reload-rules"), errors.constData());
    QCOMPARE(clock.sleepCount(), 0);

    const QString details = window->getFamilies().first()->getBuildInfo();
    QVERIFY2(details.contains(QStringLiteral("not accessible")), qPrintable(details));

    // Unplugged: gone from the window. With the rule applied it comes back as a device.
    bus->unplug(pixavon);
    QTRY_COMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
    emulator->setOptions(UsbfsEmulator::Options());
    bus->plug(pixavon);
    QTRY_VERIFY2(showsDevice(QStringLiteral("Version 1.1"), true), qPrintable(launcherText()));
    QVERIFY(launcher->getSummaryWidget() == nullptr);
}

void tst_LibusbEndToEnd::usbUnavailable()
{
    // libusb cannot start (here: no descriptor is left for its hotplug monitor): said once,
    // however often the plug-in tries, and the window's no-device page stays as it is.
    Family* family = window->getFamilies().first();
    QByteArray errors;
    {
        StderrCapture capture;
        NoFreeDescriptors exhausted;
        QVERIFY(exhausted.ok());
        start();
        family->destroy();
        family->init(0);
        QTest::qWait(50);
        errors = capture.finish();
    }
    QCOMPARE(linesContaining(errors, "USB is not available"), 1);
    QVERIFY2(errors.startsWith("*** "), errors.constData());
    VisibleDevicesWidget* launcher = window->getLauncher();
    QCOMPARE(launcher->getPages()->currentIndex(), launcher->getNoDevicePage());
    // Said once the families have had their time to announce what is attached.
    QTRY_COMPARE_WITH_TIMEOUT(launcher->getNameLabel()->text(), AppDefaults::noDeviceHeader(),
                              VidadUredozoWindow::kAwaitDevicesMs + 2000);
    QCOMPARE(launcher->getMessageLabel()->text(), AppDefaults::noDeviceMessage());
    saveShot(QStringLiteral("usb-unavailable"));
}

QTEST_MAIN(tst_LibusbEndToEnd)
#include "tst_libusbendtoend.moc"
