// The family with its notifier bridge and visible devices over the simulated bus, in process:
// arrivals and removals, what a device shows, and the build details.

#include "demofirmware.h"
#include "firmwarerig.h"
#include "firmwarestatereader.h"
#include "installedbus.h"
#include "ipixavon.h"
#include "pixavonfamily.h"
#include "productsettings.h"
#include "pixavonxmegadevice.h"
#include "pixavonxmeganotifier.h"
#include "simulatorpresets.h"
#include "visibleusbpixavon.h"
#include "visibleusbpixavonfirmwareupdater.h"

#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using OVD::Sim::SimulatorPresets;
namespace DF = OVD::Pixavon::DemoFirmware;

namespace {

// Records what the bridge announces.
class RecordingDelegate : public OVD::Pixavon::IPixavonNotifierDelegate
{
public:
    void pixavonAdded(const std::shared_ptr<OVD::Pixavon::IPixavon>& device) override { added.push_back(device); }
    void pixavonRemoved(const std::shared_ptr<OVD::Pixavon::IPixavon>& device) override { removed.push_back(device); }

    // Shared pointers, not raw ones: each recorded object stays alive for the length of the test,
    // so its address cannot be reused and comparing an added entry with a removed one really
    // compares identity.
    std::vector<std::shared_ptr<OVD::Pixavon::IPixavon>> added;
    std::vector<std::shared_ptr<OVD::Pixavon::IPixavon>> removed;
};

// The index picks the preset uuid. Tests that plug in two devices pass 0 and 1, so that the two
// can be told apart by uuid later.
std::shared_ptr<SimulatedPixavon> makePixavon(SimulatorPresets::Firmware firmware, int index)
{
    return SimulatorPresets::makePixavon(firmware, SimulatorPresets::presetUuid(index), 0.0);
}

// Goes through the interface pointer to the concrete device class, the one whose handle carries
// the uuid. If the cast fails, the result is a value-initialised Uuid instead of a null
// dereference, so compare it with a known uuid before relying on it.
SimulatedPixavon::Uuid uuidOf(VisibleUSBPixavon* device)
{
    auto* object = dynamic_cast<OVD::Pixavon::PixavonXmegaDevice*>(device->device().get());
    return object ? object->deviceHandle().uuid().bytes : SimulatedPixavon::Uuid{};
}

// Pads to eight lower-case digits, the form the build details print: 0x1a2b becomes "0x00001a2b".
QString hex8(uint32_t value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

// Each test function gets a fresh bus, window and family. The fixture makes the family but does
// not start it: a test first plugs in its devices and connects its spies, then calls
// family->init(0) itself, because that call already announces what is attached.
class TestPixavonFamily : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void devicesAttachedBeforeInitAreAnnouncedByInit();
    void bridgeStartsOnceAndRemovesByIdentity();
    void removalTakesExactlyTheMatchingDevice();
    void deviceRemovedIsEmittedBeforeTheDeviceIsDeleted();
    void firmwareTexts_data();
    void firmwareTexts();
    void packageStates_data();
    void packageStates();
    void failureThatRepeatsIsNotOffered();
    void buildInfoWithoutDeviceListsAvailableFirmware();
    void verifySetting_data();
    void verifySetting();
    void publishedVerifySetting_data();
    void publishedVerifySetting();

private:
    // Unpacks the first argument of each recorded signal, in the order the signals came. The
    // pointers are not owned: the family deletes a device after announcing its removal, so from
    // then on only the address may be used.
    QVector<VisibleDevice*> arrived(QSignalSpy& spy)
    {
        QVector<VisibleDevice*> result;
        for (const QList<QVariant>& call : spy)
            result.append(call.at(0).value<VisibleDevice*>());
        return result;
    }

    // Declared apart from the bus it holds: the bus member is a second reference to the same
    // object, kept so that tests can plug and unplug directly.
    std::unique_ptr<SimFixtures::InstalledBus> installed;
    std::shared_ptr<SimulatedBus> bus;
    QMainWindow* window = nullptr;
    // Owned by the window through QObject parentage. A test that replaces the family must leave a
    // valid one here, since cleanup() calls destroy() on it.
    PixavonFamily* family = nullptr;
};

// The simulated bus is installed before the family is made, so it is already in place whenever the
// family starts to look for devices.
void TestPixavonFamily::init()
{
    installed = std::make_unique<SimFixtures::InstalledBus>();
    bus = installed->bus;
    window = new QMainWindow;
    family = new PixavonFamily(window);
}

// The order matters: the family is shut down while its window and the bus still exist, then
// deleted with the window, and only then are the devices unplugged. The pending events run before
// the installed bus goes, so nothing queued is left over for the next test.
void TestPixavonFamily::cleanup()
{
    family->destroy();
    delete window; // deletes the family
    window = nullptr;
    family = nullptr;
    bus->unplugAll();
    QCoreApplication::processEvents();
    installed.reset();
    bus.reset();
}

void TestPixavonFamily::devicesAttachedBeforeInitAreAnnouncedByInit()
{
    bus->plug(makePixavon(SimulatorPresets::Firmware::Older, 0));
    QSignalSpy arrivals(family, &Family::deviceArrived);
    family->init(0);
    // Compared at once, without waiting in the event loop, so the arrival has to be emitted inside
    // init(0) itself. A queued announcement would still give 0 here. For the same reason the spy
    // is connected before the call.
    QCOMPARE(arrivals.count(), 1);
    auto* device = arrivals.at(0).at(0).value<VisibleDevice*>();
    QVERIFY(device);
    QCOMPARE(device->getFamily(), family);
    QCOMPARE(family->visibleDevices().size(), 1);

    // A second start announces nothing more.
    family->init(0);
    QCOMPARE(arrivals.count(), 1);

    // A later arrival comes through the event loop.
    bus->plug(makePixavon(SimulatorPresets::Firmware::Current, 1));
    QTRY_COMPARE(arrivals.count(), 2);
}

// Drives the notifier directly with two recording delegates. The fixture's family is never started
// here, so it plays no part in what they record.
void TestPixavonFamily::bridgeStartsOnceAndRemovesByIdentity()
{
    auto pixavon = makePixavon(SimulatorPresets::Firmware::Older, 0);
    bus->plug(pixavon);
    OVD::Pixavon::PixavonXmegaNotifier bridge;
    RecordingDelegate first, second;
    QVERIFY(bridge.setNotificationsAndBegin(&first));
    QCOMPARE(first.added.size(), size_t(1)); // announced before the start returned
    // The second start is refused and changes nothing: its delegate is neither told of the device
    // already attached nor, further down, of the removal, which still goes to the first.
    QVERIFY(!bridge.setNotificationsAndBegin(&second));
    QVERIFY(second.added.empty());

    bus->unplug(pixavon);
    QTRY_COMPARE(first.removed.size(), size_t(1));
    // Compares the pointers, not the contents: the removal must hand back the very object that was
    // announced, not a new one describing the same device.
    QVERIFY(first.removed.front() == first.added.front());
    QVERIFY(second.removed.empty());
    QCOMPARE(bridge.deviceCount(), 0);
}

void TestPixavonFamily::removalTakesExactlyTheMatchingDevice()
{
    auto first = makePixavon(SimulatorPresets::Firmware::Older, 0);
    auto second = makePixavon(SimulatorPresets::Firmware::Older, 1);
    bus->plug(first);
    bus->plug(second);
    QSignalSpy arrivals(family, &Family::deviceArrived);
    QSignalSpy removals(family, &Family::deviceRemoved);
    family->init(0);
    QCOMPARE(arrivals.count(), 2);
    const QVector<VisibleDevice*> devices = arrived(arrivals);
    auto* a = static_cast<VisibleUSBPixavon*>(devices.at(0));
    auto* b = static_cast<VisibleUSBPixavon*>(devices.at(1));
    QVERIFY(a->device() != b->device());
    QVERIFY(a->matches(a->device()));
    QVERIFY(!a->matches(b->device()));

    // The visible device of the first simulated Pixavon goes, and only that one.
    VisibleUSBPixavon* ofFirst = uuidOf(a) == first->uuid() ? a : b;
    QVERIFY(uuidOf(ofFirst) == first->uuid());
    bus->unplug(first);
    QTRY_COMPARE(removals.count(), 1);
    // Only the address is compared, since the object may already be deleted by now. The cast to
    // the base class gives both sides the same pointer type.
    QCOMPARE(removals.at(0).at(0).value<VisibleDevice*>(), static_cast<VisibleDevice*>(ofFirst));
    QCOMPARE(family->visibleDevices().size(), 1);
    QVERIFY(family->visibleDevices().first() != ofFirst);

    bus->unplug(second);
    QTRY_COMPARE(removals.count(), 2);
    QVERIFY(family->visibleDevices().isEmpty());
}

// Sender and receiver live in the same thread, so the connected lambda runs inside the emit. It
// reads the name from the device itself: if the family deleted the device first, that read would
// touch freed memory.
void TestPixavonFamily::deviceRemovedIsEmittedBeforeTheDeviceIsDeleted()
{
    auto pixavon = makePixavon(SimulatorPresets::Firmware::Older, 0);
    bus->plug(pixavon);
    family->init(0);
    QString nameAtRemoval;
    connect(family, &Family::deviceRemoved, this, [&](VisibleDevice* device) {
        nameAtRemoval = device->deviceName(); // still alive here (ASan would object otherwise)
    });
    bus->unplug(pixavon);
    QTRY_COMPARE(nameAtRemoval, QStringLiteral("Pixavon"));
}

void TestPixavonFamily::firmwareTexts_data()
{
    // The enum travels as an int, which QTest can store in a column without a metatype
    // declaration, and is cast back in the test.
    QTest::addColumn<int>("firmware");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("updateAvailable");
    QTest::newRow("older") << int(SimulatorPresets::Firmware::Older) << "Version 1.1" << true;
    QTest::newRow("current") << int(SimulatorPresets::Firmware::Current) << "Version 1.2" << false;
}

void TestPixavonFamily::firmwareTexts()
{
    QFETCH(int, firmware);
    QFETCH(QString, current);
    QFETCH(bool, updateAvailable);

    bus->plug(makePixavon(SimulatorPresets::Firmware(firmware), 0));
    QSignalSpy arrivals(family, &Family::deviceArrived);
    family->init(0);
    QCOMPARE(arrivals.count(), 1);
    // An unchecked downcast: it holds as long as this family announces nothing but
    // VisibleUSBPixavon objects. The other tests here rely on the same rule.
    auto* device = static_cast<VisibleUSBPixavon*>(arrivals.at(0).at(0).value<VisibleDevice*>());

    QCOMPARE(device->familyName(), QStringLiteral("Pixavon"));
    QCOMPARE(device->modelName(), QStringLiteral("Pixavon"));
    QCOMPARE(device->deviceName(), QStringLiteral("Pixavon"));
    QCOMPARE(device->getModel(), OVD::Pixavon::ModelPixavon);
    QCOMPARE(device->modelImage().size(), QSize(400, 200));
    QCOMPARE(device->modelThumb().size(), QSize(200, 64));
    QVERIFY(device->launcherConnectionIcon().isNull());
    QVERIFY(device->firmwareUpdateOnly());
    QVERIFY(!device->isUsbDevice());
    QVERIFY(device->shouldShowSetup());
    QVERIFY(!device->summaryWidget());
    // The device is asked off the GUI thread; the family announces the answers when they come.
    QSignalSpy changes(family, &Family::deviceInfoChanged);
    QTRY_VERIFY(device->firmwareStateKnown());
    // One signal covers all the answers, and it must have gone out by the time the waiting loop
    // sees the state as known.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().value<VisibleDevice*>(), static_cast<VisibleDevice*>(device));
    QCOMPARE(device->currentFirmwareString(), current);
    QCOMPARE(device->firmwareUpdateAvailable(), updateAvailable);
    QCOMPARE(device->availableFirmwareString(), QStringLiteral("Version 1.2"));
    QVERIFY(device->getFirmwareUpdater());
    QCOMPARE(device->getFirmwareUpdater()->isFirmwareUpdated(), !updateAvailable);
}

// What the firmware page says for each kind of installed package, once the device's answers
// have come (nothing is said before them): no package, one for another product only, a damaged
// one, one older and one newer than the device, and one that holds what the device runs.
// "Software is up to date." (no problem, no update) only in the last.
void TestPixavonFamily::packageStates_data()
{
    QTest::addColumn<int>("firmware");    // SimulatorPresets::Firmware of the device
    QTest::addColumn<QString>("package"); // none, other product, damaged, older, current
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("updateAvailable");
    const QString noFirmware = QStringLiteral("No firmware for this Pixavon is installed.\n"
                                              "Reinstall, or install a release with firmware.");
    const int older = int(SimulatorPresets::Firmware::Older);
    const int current = int(SimulatorPresets::Firmware::Current);
    QTest::newRow("no package") << older << "none" << noFirmware << false;
    QTest::newRow("another product's package") << older << "other product" << noFirmware << false;
    // The versions still differ; the launcher says the problem in their place and offers nothing.
    QTest::newRow("damaged package") << older << "damaged"
                                     << "The firmware package is damaged.\nPlease reinstall Pixavon Setup." << true;
    // Any difference counts as an update, not just a newer release: the device runs 1.2, the
    // package holds 1.1, and an update is still expected, without a problem text.
    QTest::newRow("older package") << current << "older" << QString() << true;
    QTest::newRow("newer package") << older << "current" << QString() << true;
    QTest::newRow("the device's own package") << current << "current" << QString() << false;
}

// Runs in two rounds. The device first reads the shipped package, which must show no problem; then
// its file store is swapped for the prepared folder and the state is read again, so a problem seen
// in the second round comes from that folder.
void TestPixavonFamily::packageStates()
{
    QFETCH(int, firmware);
    QFETCH(QString, package);
    QFETCH(QString, problem);
    QFETCH(bool, updateAvailable);
    SimFixtures::PackageFolder folder;
    if (package == QLatin1String("other product")) {
        // A well-formed image whose device list names another product, so the package can be read
        // but offers nothing for this device. The expected text is therefore the same as with no
        // package at all.
        auto image = SimFixtures::partImage(DF::kCpuResourceId, DF::kCpuAddress, 1, std::vector<uint8_t>(4096, 0x11));
        image.devices = {{1, 0x2A7C5E00}};
        QVERIFY(folder.write({image}));
    } else if (package == QLatin1String("older")) {
        QVERIFY(folder.writeDemo(DF::Generation::Older));
    } else if (package != QLatin1String("none")) {
        // Both "current" and "damaged" come here: the damaged case starts as a complete package
        // and has one bit changed below.
        QVERIFY(folder.writeDemo(DF::Generation::Current));
    }
    if (package == QLatin1String("damaged")) {
        QFile file(folder.dir.filePath(QStringLiteral("firmware.bin")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 middle = file.size() / 2;
        QVERIFY(file.seek(middle));
        // Flips the lowest bit of one byte, for example 0x40 to 0x41, so the file keeps its length
        // and only its contents are wrong. The read moved the position on by one, hence the second
        // seek before writing. The file is closed, and so flushed, at the end of this block,
        // before the device reads it.
        const char byte = char(file.read(1).at(0) ^ 0x01);
        QVERIFY(file.seek(middle));
        QCOMPARE(file.write(&byte, 1), qint64(1));
    }
    bus->plug(makePixavon(SimulatorPresets::Firmware(firmware), 0));
    QSignalSpy arrivals(family, &Family::deviceArrived);
    family->init(0);
    QCOMPARE(arrivals.count(), 1);
    auto* device = static_cast<VisibleUSBPixavon*>(arrivals.at(0).at(0).value<VisibleDevice*>());
    QTRY_VERIFY(device->firmwareStateKnown());
    QVERIFY(device->firmwareProblemString().isEmpty()); // the shipped package is sound

    device->device()->setFileStore(&folder.store);
    device->firmwareState()->refresh();
    // The refresh must drop the old answers at once. Otherwise the wait on the next line would
    // pass immediately on the state from the shipped package.
    QVERIFY(!device->firmwareStateKnown());
    QTRY_VERIFY(device->firmwareStateKnown());
    QCOMPARE(device->firmwareProblemString(), problem);
    QCOMPARE(device->firmwareUpdateAvailable(), updateAvailable);
    QCOMPARE(device->currentFirmwareString(),
             firmware == int(SimulatorPresets::Firmware::Older) ? QStringLiteral("Version 1.1") : QStringLiteral("Version 1.2"));
    // The device holds a plain pointer to a store inside the local folder, and it outlives this
    // function until cleanup(). The pointer is cleared before the folder goes.
    device->device()->setFileStore(nullptr);
}

// An update that failed in a way that trying again repeats (the package's image does not fit
// the device) is not offered again: the firmware page says what happened and what to do. The
// release on offer comes from the package: none without one.
void TestPixavonFamily::failureThatRepeatsIsNotOffered()
{
    namespace Demo = OVD::Pixavon::DemoFirmware;
    const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
    SimFixtures::PackageFolder package;
    // The processor image placed in the Sonix part's region (the Sonix image as shipped).
    QVERIFY(package.write({SimFixtures::partImage(Demo::kSonixResourceId, Demo::kSonixAddress, current.sonixVersion, current.sonix),
                           SimFixtures::partImage(Demo::kCpuResourceId, 0x1000, current.cpuChecksum, current.cpu)}));
    bus->plug(makePixavon(SimulatorPresets::Firmware::Older, 0));
    QSignalSpy arrivals(family, &Family::deviceArrived);
    family->init(0);
    QCOMPARE(arrivals.count(), 1);
    auto* device = static_cast<VisibleUSBPixavon*>(arrivals.at(0).at(0).value<VisibleDevice*>());
    QTRY_VERIFY(device->firmwareStateKnown());
    device->device()->setFileStore(&package.store);
    device->firmwareState()->refresh();
    QTRY_VERIFY(device->firmwareStateKnown());
    // The misplaced image does not show when the package is merely read: the update is still
    // offered as 1.2. The mismatch comes out only when an update is tried.
    QVERIFY(device->firmwareUpdateAvailable());
    QCOMPARE(device->availableFirmwareString(), QStringLiteral("Version 1.2"));

    QSignalSpy ended(device->updater(), &DeviceFirmwareUpdater::firmwareUpdated);
    device->updater()->updateFirmware();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    // The signal ends a failed run too; here its argument is 1, and the result is marked untouched
    // because the package was turned down before the device was changed.
    QCOMPARE(ended.at(0).at(0).toInt(), 1);
    QVERIFY(device->updater()->lastResult().untouched);
    QCOMPARE(device->firmwareProblemString(),
             QStringLiteral("A firmware image in the package does not fit this Pixavon.\n"
                            "Please install the Pixavon Setup release made for this Pixavon."));

    // Nothing is written to this folder, so there is no release to name. Its store replaces the
    // first one in the device, so clearing the pointer once at the end covers both folders.
    SimFixtures::PackageFolder empty;
    device->device()->setFileStore(&empty.store);
    device->firmwareState()->refresh();
    QTRY_VERIFY(device->firmwareStateKnown());
    QVERIFY(device->availableFirmwareString().isEmpty());
    device->device()->setFileStore(nullptr);
}

void TestPixavonFamily::buildInfoWithoutDeviceListsAvailableFirmware()
{
    family->init(0);
    const QString text = family->getBuildInfo();
    const DF::FirmwareSet current = DF::makeFirmwareSet(DF::Generation::Current);
    const QString expectedTail = QStringLiteral("\n** Available Firmware:\n"
                                                "\nPixavon:\n\tProduct Id:\t0x5ee6\n"
                                                "\tFPGA Version:\t%1\n"
                                                "\tCPU Version:\t%2\n")
                                     .arg(hex8(current.sonixVersion), hex8(current.cpuChecksum));
    QVERIFY2(!text.contains(QLatin1String("Connected Devices")), qPrintable(text));
    QVERIFY2(text.startsWith(PixavonFamily::buildBlock()), qPrintable(text));
    // The build block is cut off by its length and the rest must match to the character, so any
    // extra section or changed label fails here.
    QCOMPARE(text.mid(PixavonFamily::buildBlock().size()), expectedTail);

    static const QRegularExpression block(QStringLiteral(
        "^\\*\\* Build information\\n\\tTime:     \\t\\d{12}\\n\\tRC Tag:   \\t[^\\n]*\\n"
        "\\tRevision: \\t([0-9a-f]{40}|-)\\n$"));
    // The block is checked by shape, as its values change from build to build: twelve digits for
    // the time, any text on one line for the tag, and forty lower-case hex digits or a single dash
    // for the revision.
    QVERIFY2(block.match(PixavonFamily::buildBlock()).hasMatch(), qPrintable(PixavonFamily::buildBlock()));
}

// The product setting that switches the read-back: on unless the file turns it off.
void TestPixavonFamily::verifySetting_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: no file
    QTest::addColumn<bool>("verify");
    QTest::newRow("no settings file") << QByteArray() << true;
    QTest::newRow("no key") << QByteArray("[orvandelladesign.devicesetup]\nproduct=Pixavon\n") << true;
    QTest::newRow("on") << QByteArray("[orvandelladesign.devicesetup]\nverify_after_write=1\n") << true;
    QTest::newRow("off") << QByteArray("[orvandelladesign.devicesetup]\nverify_after_write=0\n") << false;
    QTest::newRow("off as false") << QByteArray("[orvandelladesign.devicesetup]\nverify_after_write=false\n") << false;
    // A value that is not understood leaves the read-back on; it takes a recognised "off" value to
    // disable it.
    QTest::newRow("odd value") << QByteArray("[orvandelladesign.devicesetup]\nverify_after_write=maybe\n") << true;
    QTest::newRow("other section") << QByteArray("[elsewhere]\nverify_after_write=0\n") << true;
}

void TestPixavonFamily::verifySetting()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, verify);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    // With empty contents no file is made, so the path names a file that does not exist. Otherwise
    // the file closes at the end of the block, which flushes it before the setting is read.
    if (!contents.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    QCOMPARE(PixavonFamily::readVerifySetting(path), verify);
    // The shipped Pixavon settings turn it on.
    const QString shipped = qEnvironmentVariable("PIXAVON_SOURCE_DIR") + QStringLiteral("/resources/pixavon/settings.ini.in");
    // Reads the template in the source tree, so PIXAVON_SOURCE_DIR must be set; without it the
    // path is wrong, the value comes back empty and the comparison fails. The part before the
    // slash in the key is the section name.
    QSettings product(shipped, QSettings::IniFormat);
    QCOMPARE(product.value(QStringLiteral("orvandelladesign.devicesetup/verify_after_write")).toString(),
             QStringLiteral("1"));
}

// Under the shell the setting comes from the settings it published, not from the file (the
// bundle's file beside this test turns the read-back on).
void TestPixavonFamily::publishedVerifySetting_data()
{
    QTest::addColumn<QVariantMap>("published");
    QTest::addColumn<bool>("verify");
    QTest::newRow("off") << QVariantMap{{QStringLiteral("verify_after_write"), QStringLiteral("0")}} << false;
    // Spaces and capitals do not matter: " No " has to be read as "no".
    QTest::newRow("no") << QVariantMap{{QStringLiteral("verify_after_write"), QStringLiteral(" No ")}} << false;
    QTest::newRow("on") << QVariantMap{{QStringLiteral("verify_after_write"), QStringLiteral("1")}} << true;
    QTest::newRow("no key") << QVariantMap{{QStringLiteral("product"), QStringLiteral("Pixavon")}} << true;
    QTest::newRow("nothing read") << QVariantMap() << true;
}

void TestPixavonFamily::publishedVerifySetting()
{
    QFETCH(QVariantMap, published);
    QFETCH(bool, verify);
    // The fixture's family read the file; this one is made with the settings published.
    family->destroy();
    // Deleting the family directly also takes it out of the window's children, so the window does
    // not delete it a second time in cleanup().
    delete family;
    ProductSettings::publish(published);
    family = new PixavonFamily(window);
    // Withdrawn before the check, which shows that the family took the setting when it was made
    // and kept it. It also means that a failed comparison, which returns at once, leaves nothing
    // published for the next row.
    ProductSettings::withdraw();
    QCOMPARE(family->verifiesWrites(), verify);
}

QTEST_MAIN(TestPixavonFamily)
#include "tst_pixavonfamily.moc"
