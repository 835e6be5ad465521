#include "firmwarerig.h"
#include "xmegafirmwareupdater.h"

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace SimFixtures;
using OVD::Pixavon::FirmwareUpdate::ConstantsBackup;
using OVD::Pixavon::FirmwareUpdate::UpdateFailure;
using OVD::Pixavon::FirmwareUpdate::XmegaFirmwareUpdater;
using Firmware = SimulatorPresets::Firmware;

namespace {

constexpr int kFpga = 1;
constexpr int kCpu = 2;

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at + 3]) << 24 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at];
}

// A processor image of `length` bytes whose checksum follows the marker at `checksumAt`.
std::vector<uint8_t> cpuImage(size_t length, size_t checksumAt, uint32_t checksum)
{
    std::vector<uint8_t> image(length);
    for (size_t i = 0; i < length; ++i)
        image[i] = uint8_t(i * 7 + 3);
    std::copy(Demo::kChecksumMarker, Demo::kChecksumMarker + Demo::kChecksumMarkerLength,
              image.begin() + long(checksumAt - Demo::kChecksumMarkerLength));
    for (int i = 0; i < 4; ++i)
        image[checksumAt + size_t(i)] = uint8_t(checksum >> (24 - 8 * i));
    return image;
}

// Vendor requests with this code, as the 32-bit little-endian value of their data stage.
std::vector<uint32_t> requestWords(const SimulatedPixavon& device, int code, size_t offset = 0)
{
    std::vector<uint32_t> words;
    for (const auto& entry : device.vendorRequests())
        if (entry.setup.bRequest == code && entry.data.size() >= offset + 4)
            words.push_back(le32(entry.data, offset));
    return words;
}

} // namespace

namespace {

// Why the last runUpdate failed (None when it worked).
UpdateFailure lastWhy = UpdateFailure::None;

using Report = OVD::Pixavon::FirmwareUpdate::UpdateProgress::Report;
using OVD::Pixavon::FirmwareUpdate::UpdatePhase;

// One part's update, each progress report (fraction of the part, its step) to `report`.
bool runUpdateWith(XmegaFirmwareUpdater& updater, int index, const std::function<void(const Report&)>& report)
{
    OVD::Pixavon::FirmwareUpdate::UpdateProgress progress([&report](const Report& at) {
        if (report)
            report(at);
    });
    lastWhy = updater.update(index, progress);
    return lastWhy == UpdateFailure::None;
}

// The same, with the fractions alone.
bool runUpdate(XmegaFirmwareUpdater& updater, int index, const std::function<void(double)>& report)
{
    return runUpdateWith(updater, index, [&report](const Report& at) {
        if (report)
            report(at.fraction);
    });
}

} // namespace

class tst_XmegaFirmwareUpdater : public QObject {
    Q_OBJECT

private slots:
    void table()
    {
        Rig rig(makeDevice(Firmware::Older));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        QVERIFY(updater);
        QCOMPARE(updater->firmwareCount(), 4);
        const bool updatable[] = {false, true, true, false, false};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(updater->isUpdatable(i), updatable[i]);
        QCOMPARE(QString(updater->firmwareDescription(3)), QStringLiteral("CONST"));
        QCOMPARE(QString(updater->firmwareDescription(4)), QStringLiteral("Unknown"));
        QCOMPARE(updater->getFirmwareIndexByDescrition("CPU"), 2);
        QCOMPARE(updater->getFirmwareIndexByDescrition("cpu"), -1);
    }

    // The demo package takes a 1.1 device to 1.2: the images as packaged (serial patched into the
    // Sonix image), the version fields restored, the constants stamped.
    void fullUpdate()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        // Without the read-back, the last progress report of a part ends its main write.
        updater->setVerifyAfterWrite(false);
        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);

        // Watch the version field at the end of each main write (its write step at its end: the
        // small second write reports nothing).
        uint32_t fieldAfterMainWrite[3] = {0, 0, 0};
        bool watched[3] = {false, false, false};
        auto watch = [&](int part) {
            return [&, part](const Report& at) {
                if (at.phase != UpdatePhase::Write || at.phaseFraction < 1.0 || watched[part])
                    return;
                watched[part] = true;
                if (part == kFpga) {
                    const auto bytes = rig.pixavon->readEepromBytes(0, 2, 2);
                    fieldAfterMainWrite[part] = uint32_t(bytes[0] << 8 | bytes[1]);
                } else {
                    fieldAfterMainWrite[part] =
                        be32(rig.pixavon->readEepromBytes(0, Demo::kCpuAddress + current.cpuChecksumOffset, 4), 0);
                }
            };
        };
        updater->startUpdates();
        QCOMPARE(updater->firmwareSize(kFpga), uint32_t(current.sonix.size()));
        QCOMPARE(updater->firmwareSize(kCpu), uint32_t(current.cpu.size()));
        QVERIFY(runUpdateWith(*updater, kFpga, watch(kFpga)));
        QVERIFY(runUpdateWith(*updater, kCpu, watch(kCpu)));
        updater->endUpdates();
        QCOMPARE(fieldAfterMainWrite[kFpga], 0xFFFFu);
        QCOMPARE(fieldAfterMainWrite[kCpu], 0xFFFFFFFFu);

        const std::vector<uint8_t> eeprom = rig.pixavon->eepromContents(0);
        const std::vector<uint8_t> sonix = patchedSonix(current.sonix);
        QVERIFY(std::equal(sonix.begin(), sonix.end(), eeprom.begin() + Demo::kSonixAddress));
        QVERIFY(std::equal(current.cpu.begin(), current.cpu.end(), eeprom.begin() + Demo::kCpuAddress));
        QVERIFY(std::equal(current.constants.begin(), current.constants.end(), eeprom.begin() + Demo::kConstantsAddress));
        QVERIFY(!rig.pixavon->sessionOpen());

        uint32_t device = 0, packaged = 0;
        for (int part : {kFpga, kCpu}) {
            QVERIFY(updater->eepromVersion(part, device));
            QVERIFY(updater->resourceVersion(part, packaged));
            QCOMPARE(device, packaged);
        }
        std::string release;
        QVERIFY(updater->releaseVersion(release));
        QCOMPARE(release, std::string("1.2"));
        QCOMPARE(updater->firmwareSize(kFpga), 0u); // images are dropped after the run
    }

    void noPackage()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder empty;
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        uint32_t value = 0;
        QVERIFY(!updater->resourceVersion(kFpga, value)); // no file store yet
        updater->setFileStore(&empty.store);
        updater->startUpdates();
        for (int part = 0; part < 5; ++part) {
            QVERIFY(!updater->resourceVersion(part, value));
            QVERIFY(!runUpdate(*updater, part, nullptr));
            QCOMPARE(updater->firmwareSize(part), 0u);
        }
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
    }

    // Images the updater refuses fail before anything is erased.
    void refusedImages_data()
    {
        QTest::addColumn<int>("part");
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("processor image without marker") << kCpu << QByteArray("no marker");
        QTest::newRow("marker without four bytes after it") << kCpu << QByteArray("cut checksum");
        QTest::newRow("Sonix image of 3 bytes") << kFpga << QByteArray("3 bytes");
        QTest::newRow("Sonix image with a bad CRC") << kFpga << QByteArray("bad crc");
        QTest::newRow("processor image at an address inside a sector") << kCpu << QByteArray("misplaced");
    }

    void refusedImages()
    {
        QFETCH(int, part);
        QFETCH(QByteArray, kind);
        std::vector<uint8_t> image;
        uint32_t address = part == kCpu ? Demo::kCpuAddress : 0;
        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
        if (kind == "misplaced") {
            image = current.cpu;
            address += 0x100;
        } else if (kind == "no marker")
            image.assign(5000, 0x42);
        else if (kind == "cut checksum")
            {
            image = cpuImage(1002, 998, 1);
            image.resize(1000);
        }
        else if (kind == "3 bytes")
            image = {1, 2, 3};
        else {
            image = current.sonix;
            image[Demo::kSonixConfigOffset + 5] ^= 1;
        }
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.write({partImage(uint8_t(part), address, 9, image)}));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        rig.pixavon->clearRequestLog();
        QVERIFY(!runUpdate(*updater, part, nullptr));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QCOMPARE(countRequests(*rig.pixavon, 57), 0);
    }

    // The saved region starts at the page of the checksum and covers up to two pages.
    void deferredRegion_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("checksumAt");
        QTest::addColumn<int>("saveOffset");
        QTest::addColumn<int>("saveLength");
        QTest::newRow("10 bytes after a page boundary") << 4000 << 0x300 + 10 << 0x300 << 512;
        QTest::newRow("near the end of the image") << 0x300 + 100 << 0x300 + 10 << 0x300 << 100;
        QTest::newRow("on a page boundary") << 2000 << 0x100 << 0x100 << 512;
    }

    void deferredRegion()
    {
        QFETCH(int, length);
        QFETCH(int, checksumAt);
        QFETCH(int, saveOffset);
        QFETCH(int, saveLength);
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        const std::vector<uint8_t> image = cpuImage(size_t(length), size_t(checksumAt), 0x12345678);
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 0x12345678, image)}));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        rig.pixavon->clearRequestLog();
        QVERIFY(runUpdate(*updater, kCpu, nullptr));
        // Writes: the image, the saved region, the constants sector.
        const std::vector<uint32_t> pages = requestWords(*rig.pixavon, 57);
        QCOMPARE(pages.size(), size_t(3));
        QCOMPARE(pages[0], Demo::kCpuAddress / 256);
        QCOMPARE(pages[1], (Demo::kCpuAddress + uint32_t(saveOffset)) / 256);
        // The bulk data of the second write.
        int writes = 0;
        uint32_t secondLength = 0;
        for (const auto& entry : rig.pixavon->requestLog()) {
            if (entry.isVendor() && entry.setup.bRequest == 57)
                ++writes;
            else if (writes == 2 && entry.kind == SimulatedPixavon::LogEntry::Kind::BulkOut && entry.length > 0)
                secondLength += entry.length;
        }
        QCOMPARE(secondLength, uint32_t(saveLength));
        const auto written = rig.pixavon->readEepromBytes(0, Demo::kCpuAddress, uint32_t(length));
        QVERIFY(written == image);
    }

    // Two images for one part are both written, in package order; the constants are stamped once.
    void twoImagesForOnePart()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        const auto first = cpuImage(3000, 0x200, 0x11111111);
        const auto second = cpuImage(2000, 0x400, 0x22222222);
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 1, first),
                               partImage(kCpu, Demo::kCpuAddress + 0x100000, 2, second, false)}));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        rig.pixavon->clearRequestLog();
        QVERIFY(runUpdate(*updater, kCpu, nullptr));
        const std::vector<uint32_t> erased = requestWords(*rig.pixavon, 55);
        QCOMPARE(erased, (std::vector<uint32_t>{Demo::kCpuAddress / 65536, (Demo::kCpuAddress + 0x100000) / 65536,
                                                Demo::kConstantsAddress / 65536}));
        QVERIFY(rig.pixavon->readEepromBytes(0, Demo::kCpuAddress, 3000) == first);
        QVERIFY(rig.pixavon->readEepromBytes(0, Demo::kCpuAddress + 0x100000, 2000) == second);
    }

    // The stamp keeps the rest of the constants sector, even an erased one.
    void constantsStamp()
    {
        Rig rig(makeDevice(Firmware::Older));
        std::vector<uint8_t> erased(65536, 0xFF);
        erased[100] = 0x5A;
        QVERIFY(rig.pixavon->writeEepromBytes(0, Demo::kConstantsAddress, erased));
        PackageFolder package;
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 1, cpuImage(1000, 0x200, 1))}));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        QVERIFY(runUpdate(*updater, kCpu, nullptr));
        std::vector<uint8_t> expected = erased;
        std::fill(expected.begin(), expected.begin() + 4, 0);
        const uint8_t release[] = {0x00, 0x00, 0x02, 0x01};
        std::copy(release, release + 4, expected.begin() + 4);
        QVERIFY(rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536) == expected);
    }

    // A cancel from another thread stops the part at its next safe point: the part fails as
    // cancelled, its version field still reads all ones, and no stamp is started.
    void cancelFromAnotherThread()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        const auto constantsBefore = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        std::atomic<bool> halfway{false};
        std::thread canceller([&] {
            while (!halfway)
                std::this_thread::yield();
            updater->cancel();
        });
        bool ok = runUpdate(*updater, kFpga, [&](double p) {
            if (p > 0.4 && !halfway) {
                halfway = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the cancel land
            }
        });
        canceller.join();
        QVERIFY(!ok);
        QCOMPARE(int(lastWhy), int(UpdateFailure::Cancelled));
        QVERIFY(!rig.pixavon->sessionOpen());
        const auto header = rig.pixavon->readEepromBytes(0, 2, 2);
        QVERIFY2(header[0] == 0xFF && header[1] == 0xFF, "a cut-off part reads as needing the update");
        QVERIFY(rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536) == constantsBefore);
        // A later part of the same run is not started.
        rig.pixavon->clearRequestLog();
        QVERIFY(!runUpdate(*updater, kCpu, nullptr));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        // A new run starts afresh.
        updater->startUpdates();
        QVERIFY(runUpdate(*updater, kFpga, nullptr));
    }

    // An image that would reach past its part's region, or lies outside it, is refused before
    // anything is erased, and a compressed image is not inflated beyond its region.
    void imageOutsideItsRegion_data()
    {
        QTest::addColumn<int>("part");
        QTest::addColumn<uint32_t>("address");
        QTest::addColumn<uint32_t>("length");
        QTest::addColumn<int>("target");
        QTest::addColumn<uint32_t>("declaredLength");
        const uint32_t fpgaRegion = Demo::kCpuAddress;
        const uint32_t cpuRegion = Demo::kConstantsAddress - Demo::kCpuAddress;
        QTest::newRow("Sonix image into the processor's region") << kFpga << 0u << fpgaRegion + 256 << 0 << 0u;
        QTest::newRow("processor image into the constants area") << kCpu << Demo::kCpuAddress << cpuRegion + 256 << 0 << 0u;
        QTest::newRow("processor image placed in the Sonix region") << kCpu << 0x100000u << 4096u << 0 << 0u;
        QTest::newRow("processor image placed in the constants area") << kCpu << Demo::kConstantsAddress << 4096u << 0 << 0u;
        QTest::newRow("image for another EEPROM") << kCpu << Demo::kCpuAddress << 4096u << 1 << 0u;
        QTest::newRow("compressed image declaring 1 GiB") << kCpu << Demo::kCpuAddress << 4096u << 0 << (1u << 30);
    }

    void imageOutsideItsRegion()
    {
        QFETCH(int, part);
        QFETCH(uint32_t, address);
        QFETCH(uint32_t, length);
        QFETCH(int, target);
        QFETCH(uint32_t, declaredLength);
        std::vector<uint8_t> image = part == kCpu ? cpuImage(length, 0x200, 7) : std::vector<uint8_t>(length, 0x11);
        if (part == kFpga) {
            const auto sonix = Demo::makeFirmwareSet(Demo::Generation::Current).sonix;
            std::copy(sonix.begin(), sonix.end(), image.begin());
        }
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        auto entry = partImage(uint8_t(part), address, 9, image);
        entry.targetId = uint8_t(target);
        QVERIFY(package.write({entry}));
        if (declaredLength)
            QVERIFY(package.patchDeclaredLength(declaredLength));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        QVERIFY(!updater->imagesFit(part));
        rig.pixavon->clearRequestLog();
        QVERIFY(!runUpdate(*updater, part, nullptr));
        QCOMPARE(int(lastWhy), int(UpdateFailure::ImageRefused));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QCOMPARE(countRequests(*rig.pixavon, 57), 0);
    }

    // A device that acknowledges the writes but programs nothing: the read-back finds it and
    // the part fails as such. Without the read-back the same run would pass.
    void readBackFindsUnprogrammedDevice()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 1, cpuImage(600000, 0x200, 1))}));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        QVERIFY(updater->verifyAfterWrite());
        updater->startUpdates();
        rig.pixavon->setProgrammingIgnored(true);
        std::vector<double> progress;
        rig.pixavon->clearRequestLog();
        QVERIFY(!runUpdate(*updater, kCpu, [&](double p) { progress.push_back(p); }));
        QCOMPARE(int(lastWhy), int(UpdateFailure::VerifyFailed));
        QVERIFY(!rig.pixavon->sessionOpen());
        // Found before the version field and the stamp are written: the field stays all ones.
        QCOMPARE(countRequests(*rig.pixavon, 57), 1);

        // Without it the image passes; only the stamp's own read-back (always on) finds it, after
        // the sector was written again from the copy twice more.
        updater->setVerifyAfterWrite(false);
        updater->startUpdates();
        rig.pixavon->clearRequestLog();
        QVERIFY(!runUpdate(*updater, kCpu, nullptr));
        QCOMPARE(countRequests(*rig.pixavon, 57), 5);
        QVERIFY(ConstantsBackup::exists(testUuid()));
        QVERIFY(ConstantsBackup::remove(testUuid()));

        // With the read-back on, its share is the last third of the part's progress.
        rig.pixavon->setProgrammingIgnored(false);
        updater->setVerifyAfterWrite(true);
        updater->startUpdates();
        progress.clear();
        QVERIFY(runUpdate(*updater, kCpu, [&](double p) { progress.push_back(p); }));
        QVERIFY(std::all_of(progress.begin(), progress.end(), [](double p) { return p >= 0.0 && p <= 1.0; }));
        QVERIFY2(std::is_sorted(progress.begin(), progress.end()), "the progress stepped back");
        QVERIFY(std::find_if(progress.begin(), progress.end(), [](double p) { return p > 0.7 && p < 1.0; }) !=
                progress.end());
        QCOMPARE(progress.back(), 1.0);
    }

    // A stamp that is already in place is not written again: the constants sector is erased
    // once per device, not once per part.
    void stampAlreadyHeld()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        rig.pixavon->clearRequestLog();
        QVERIFY(runUpdate(*updater, kFpga, nullptr));
        QVERIFY(runUpdate(*updater, kCpu, nullptr));
        const std::vector<uint32_t> erased = requestWords(*rig.pixavon, 55);
        QCOMPARE(std::count(erased.begin(), erased.end(), Demo::kConstantsAddress / 65536), 1l);
        QVERIFY(!ConstantsBackup::exists(testUuid()));
    }

    // Before the constants sector is erased its bytes are on disk; the copy goes once the new
    // sector has been read back. The device vanishing between erase and write leaves the copy,
    // and the next arrival writes it back with the stamp.
    void constantsCopySurvivesUnplug()
    {
        auto pixavon = makeDevice(Firmware::Older);
        const auto original = pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
        PackageFolder package;
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 1, cpuImage(1000, 0x200, 1))}));
        {
            Rig rig(pixavon);
            auto updater = XmegaFirmwareUpdater::Create(rig.device());
            updater->setFileStore(&package.store);
            updater->startUpdates();
            // Writes: the image, its version field, then the constants sector.
            rig.pixavon->unplugAtRequest(57, 3);
            QVERIFY(!runUpdate(*updater, kCpu, nullptr));
            QCOMPARE(int(lastWhy), int(UpdateFailure::Unplugged));
        }
        const auto lost = pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
        QVERIFY(std::all_of(lost.begin(), lost.end(), [](uint8_t b) { return b == 0xFF; }));
        QVERIFY(ConstantsBackup::exists(testUuid()));

        Rig again(pixavon);
        QVERIFY(again.announced());
        auto updater = XmegaFirmwareUpdater::Create(again.device());
        updater->setDeviceUuid(OVD::USB::XmegaUSBDevice::UUID(testUuid()));
        QVERIFY(updater->hasPendingConstants());
        QCOMPARE(int(updater->restorePendingConstants()), int(XmegaFirmwareUpdater::RestoreResult::Restored));
        std::vector<uint8_t> expected = original;
        std::fill(expected.begin(), expected.begin() + 4, 0);
        const uint8_t release[] = {0x00, 0x00, 0x02, 0x01};
        std::copy(release, release + 4, expected.begin() + 4);
        QVERIFY(pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536) == expected);
        QVERIFY(!updater->hasPendingConstants());
        std::string text;
        QVERIFY(updater->releaseVersion(text));
        QCOMPARE(text, std::string("1.2"));
        // Nothing more to do the next time.
        QCOMPARE(int(updater->restorePendingConstants()), int(XmegaFirmwareUpdater::RestoreResult::NothingToDo));
    }

    // A bit of the EEPROM that cannot be programmed, in an image or in its version field: the
    // read-back finds it, and the part's version field does not read the package's version, so
    // the update stays offered.
    void stuckBitKeepsPartOffered_data()
    {
        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
        QTest::addColumn<int>("part");
        QTest::addColumn<uint32_t>("offset"); // in the part's image
        QTest::newRow("in the Sonix image") << kFpga << 0x4000u;
        QTest::newRow("in the Sonix version field") << kFpga << 2u;
        QTest::newRow("in the processor image") << kCpu << 0x2345u;
        QTest::newRow("in the processor's version field") << kCpu << current.cpuChecksumOffset + 1;
    }

    void stuckBitKeepsPartOffered()
    {
        QFETCH(int, part);
        QFETCH(uint32_t, offset);
        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
        const std::vector<uint8_t> image = part == kFpga ? patchedSonix(current.sonix) : current.cpu;
        const uint32_t base = part == kFpga ? Demo::kSonixAddress : Demo::kCpuAddress;
        // A bit the image has clear there.
        uint8_t mask = 1;
        while (image[offset] & mask)
            mask = uint8_t(mask << 1);
        QVERIFY(mask != 0);
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        rig.pixavon->setStuckBits(0, base + offset, mask);
        updater->startUpdates();
        QVERIFY(!runUpdate(*updater, part, nullptr));
        QCOMPARE(int(lastWhy), int(UpdateFailure::VerifyFailed));
        updater->endUpdates();
        uint32_t device = 0, packaged = 0;
        QVERIFY(updater->eepromVersion(part, device));
        QVERIFY(updater->resourceVersion(part, packaged));
        QVERIFY2(device != packaged, "the part reads as current");
    }

    // What the sector holds when a copy waits on this host decides whether the copy goes back:
    // only a state that an interrupted rewrite (erase, then the stamped bytes page by page) can
    // leave, page by page. Anything else (a foreign change setting bits, clearing them, or both)
    // is left as it is with the copy, until the user writes it back anyway.
    void writeBackDecision_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("writtenBack");
        QTest::newRow("as saved") << "saved" << true;
        QTest::newRow("erased") << "erased" << true;
        QTest::newRow("first pages erased, the rest as saved") << "erased-prefix" << true;
        QTest::newRow("stamped pages, then erased ones") << "written-pages" << true;
        QTest::newRow("calibration data written up to mid-page") << "written-mid-page" << true;
        QTest::newRow("high bits of every byte set") << "high-bits" << false;
        QTest::newRow("foreign change sets bits 0x00 to 0x5A") << "set-00-5a" << false;
        QTest::newRow("foreign change sets bits 0x50 to 0x51") << "set-50-51" << false;
        QTest::newRow("foreign change clears bits") << "clears" << false;
        QTest::newRow("foreign change sets and clears bits") << "mixed" << false;
        QTest::newRow("erased page with one byte programmed") << "erased-one-byte" << false;
    }

    void writeBackDecision()
    {
        QFETCH(QString, state);
        QFETCH(bool, writtenBack);
        constexpr size_t kSector = 65536;
        Rig rig(makeDevice(Firmware::Older));
        std::vector<uint8_t> saved = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, kSector);
        saved[300] = 0x00;
        saved[301] = 0x50;
        saved[302] = 0x5A;
        std::vector<uint8_t> stamped = saved;
        std::fill(stamped.begin(), stamped.begin() + 4, 0);
        const uint8_t release[] = {0x00, 0x00, 0x02, 0x01};
        std::copy(release, release + 4, stamped.begin() + 4);

        std::vector<uint8_t> sector = saved;
        const auto page = [](size_t n) { return long(n * Demo::kPageSize); };
        if (state == "erased")
            sector.assign(kSector, 0xFF);
        else if (state == "erased-prefix")
            std::fill(sector.begin(), sector.begin() + page(3), 0xFF);
        else if (state == "written-pages") {
            sector.assign(kSector, 0xFF);
            std::copy(stamped.begin(), stamped.begin() + page(2), sector.begin());
        } else if (state == "written-mid-page") {
            sector = stamped;
            std::fill(sector.begin() + 0x140, sector.end(), 0xFF);
        } else if (state == "high-bits") {
            for (auto& b : sector)
                b |= 0xF0;
        } else if (state == "set-00-5a")
            sector[300] = 0x5A;
        else if (state == "set-50-51")
            sector[301] = 0x51;
        else if (state == "clears")
            sector[302] = 0x00;
        else if (state == "mixed") {
            sector[300] = 0x5A;
            sector[302] = 0x00;
        } else if (state == "erased-one-byte") {
            sector.assign(kSector, 0xFF);
            sector[page(5) + 17] = 0x12;
        }
        QVERIFY(rig.pixavon->setEepromContents(0, [&] {
            auto all = rig.pixavon->eepromContents(0);
            std::copy(sector.begin(), sector.end(), all.begin() + Demo::kConstantsAddress);
            return all;
        }()));
        QVERIFY(ConstantsBackup::save(testUuid(), {0, Demo::kConstantsAddress, saved}));

        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setDeviceUuid(OVD::USB::XmegaUSBDevice::UUID(testUuid()));
        rig.pixavon->clearRequestLog();
        QCOMPARE(int(updater->restorePendingConstants(XmegaFirmwareUpdater::RestoreMode::Assess)),
                 int(writtenBack ? XmegaFirmwareUpdater::RestoreResult::Restored : XmegaFirmwareUpdater::RestoreResult::Kept));
        QVERIFY(ConstantsBackup::exists(testUuid()));
        const auto result = updater->restorePendingConstants();
        const auto now = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, kSector);
        if (writtenBack) {
            QCOMPARE(int(result), int(XmegaFirmwareUpdater::RestoreResult::Restored));
            QVERIFY(now == stamped);
            QVERIFY(!ConstantsBackup::exists(testUuid()));
            return;
        }
        QCOMPARE(int(result), int(XmegaFirmwareUpdater::RestoreResult::Kept));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QVERIFY(now == sector);
        QVERIFY(ConstantsBackup::exists(testUuid()));
        // The user decides to write it back anyway.
        QCOMPARE(int(updater->restorePendingConstants(XmegaFirmwareUpdater::RestoreMode::Anyway)), int(XmegaFirmwareUpdater::RestoreResult::Restored));
        QVERIFY(rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, kSector) == stamped);
        QVERIFY(!ConstantsBackup::exists(testUuid()));
    }

    // A copy whose sector was since changed by something else, or a damaged copy file, is not
    // written over the device's data.
    void unusableCopyIsNotWritten_data()
    {
        QTest::addColumn<bool>("damagedFile");
        QTest::newRow("sector changed since") << false;
        QTest::newRow("damaged copy file") << true;
    }

    void unusableCopyIsNotWritten()
    {
        QFETCH(bool, damagedFile);
        Rig rig(makeDevice(Firmware::Older));
        auto sector = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
        ConstantsBackup::Copy copy{0, Demo::kConstantsAddress, sector};
        copy.bytes[300] = 0x00; // the copy says 0 where the device has something else
        sector[300] = 0x5A;
        sector[301] = 0x00;
        QVERIFY(rig.pixavon->writeEepromBytes(0, Demo::kConstantsAddress, std::vector<uint8_t>(65536, 0xFF)));
        QVERIFY(rig.pixavon->writeEepromBytes(0, Demo::kConstantsAddress, sector));
        QVERIFY(ConstantsBackup::save(testUuid(), copy));
        if (damagedFile) {
            QFile file(QString::fromStdString(ConstantsBackup::pathFor(testUuid())));
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(file.size() - 1);
            file.write("\x01");
        }
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        rig.pixavon->clearRequestLog();
        QCOMPARE(int(updater->restorePendingConstants()),
                 int(damagedFile ? XmegaFirmwareUpdater::RestoreResult::Unusable : XmegaFirmwareUpdater::RestoreResult::Kept));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QVERIFY(rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536) == sector);
        QVERIFY(ConstantsBackup::exists(testUuid()));
        if (damagedFile) {
            // Set aside when the user says so: no longer pending, not lost, nothing written.
            QCOMPARE(int(updater->restorePendingConstants(XmegaFirmwareUpdater::RestoreMode::Anyway)),
                     int(XmegaFirmwareUpdater::RestoreResult::SetAside));
            QVERIFY(!ConstantsBackup::exists(testUuid()));
            const QString aside = QString::fromStdString(ConstantsBackup::pathFor(testUuid())) + ConstantsBackup::kSetAsideSuffix;
            QVERIFY(QFile::exists(aside));
            QVERIFY(QFile::remove(aside));
            QVERIFY(rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536) == sector);
            return;
        }
        QVERIFY(ConstantsBackup::remove(testUuid()));
    }

    // An image that does not inflate to the length it declares is found out before anything is
    // erased, although the difference shows only at its very end.
    void damagedImageErasesNothing_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("declares one byte more") << 1;
        QTest::newRow("declares one byte fewer") << -1;
    }

    void damagedImageErasesNothing()
    {
        QFETCH(int, change);
        const std::vector<uint8_t> image = cpuImage(600000, 0x200, 3);
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 1, image)}));
        QVERIFY(package.patchDeclaredLength(uint32_t(int(image.size()) + change)));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        rig.pixavon->clearRequestLog();
        QVERIFY(!runUpdate(*updater, kCpu, nullptr));
        QCOMPARE(int(lastWhy), int(UpdateFailure::PackageDamaged));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QCOMPARE(countRequests(*rig.pixavon, 57), 0);
    }

    // Images handed to the device a piece at a time land exactly as packaged (the Sonix image
    // with this device's serial), wherever the version field, its saved pages or the marker
    // fall against the pieces, stored or compressed, and the read-back agrees.
    void imageLandsExactly_data()
    {
        QTest::addColumn<int>("part");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("checksumAt");
        QTest::addColumn<bool>("compressed");
        const int sonixMinimum = int(Demo::kSonixCrcOffset + 2);
        for (bool compressed : {true, false}) {
            const char* kind = compressed ? "compressed" : "stored";
            QTest::addRow("%s, checksum across a transfer chunk", kind) << kCpu << 100000 << 32766 << compressed;
            QTest::addRow("%s, marker across a look-through piece", kind) << kCpu << 200000 << 65536 + 10 << compressed;
            QTest::addRow("%s, checksum right after a piece", kind) << kCpu << 70000 << 65536 << compressed;
            QTest::addRow("%s, checksum across a piece", kind) << kCpu << 70000 << 65536 - 2 << compressed;
            QTest::addRow("%s, exactly one chunk", kind) << kCpu << 32768 << 32768 - 4 << compressed;
            QTest::addRow("%s, one byte past a read-back piece", kind) << kCpu << 262145 << 262141 << compressed;
            QTest::addRow("%s, Sonix image of the least length", kind) << kFpga << sonixMinimum << 0 << compressed;
        }
        QTest::newRow("compressed, Sonix image of an odd length") << kFpga << sonixMinimum + 12345 << 0 << true;
        QTest::newRow("compressed, marker twice (the first counts)") << kCpu << 150000 << -1 << true;
        // (Compressed, so small an image would come out longer than it is: the reader refuses that.)
        QTest::newRow("stored, smallest processor image") << kCpu << 28 << 24 << false;
    }

    void imageLandsExactly()
    {
        QFETCH(int, part);
        QFETCH(int, length);
        QFETCH(int, checksumAt);
        QFETCH(bool, compressed);
        std::vector<uint8_t> image;
        uint32_t address = Demo::kCpuAddress;
        std::vector<uint8_t> expected;
        if (part == kFpga) {
            address = Demo::kSonixAddress;
            image = Demo::makeFirmwareSet(Demo::Generation::Current).sonix;
            image.resize(size_t(length), 0x5C);
            expected = patchedSonix(image);
        } else if (checksumAt < 0) {
            image = cpuImage(size_t(length), 70000, 0x0A0B0C0D);
            std::copy(Demo::kChecksumMarker, Demo::kChecksumMarker + Demo::kChecksumMarkerLength, image.begin() + 120000);
            expected = image;
        } else {
            image = cpuImage(size_t(length), size_t(checksumAt), 0x0A0B0C0D);
            expected = image;
        }
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.write({partImage(uint8_t(part), address, 0x0A0B, image, compressed)}));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        QVERIFY(updater->verifyAfterWrite());
        updater->startUpdates();
        // When the main write has ended (its write step at its end), the version field reads all
        // ones, however the pieces cut it.
        const uint32_t field = part == kFpga ? 2u : uint32_t(checksumAt < 0 ? 70000 : checksumAt);
        const uint32_t fieldLength = part == kFpga ? 2u : 4u;
        std::vector<uint8_t> fieldAfterMainWrite;
        QVERIFY(runUpdateWith(*updater, part, [&](const Report& at) {
            if (at.phase == UpdatePhase::Write && at.phaseFraction >= 1.0 && fieldAfterMainWrite.empty())
                fieldAfterMainWrite = rig.pixavon->readEepromBytes(0, address + field, fieldLength);
        }));
        QVERIFY(fieldAfterMainWrite == std::vector<uint8_t>(fieldLength, 0xFF));
        const uint32_t sectors = (uint32_t(length) + Demo::kSectorSize - 1) / Demo::kSectorSize * Demo::kSectorSize;
        const auto written = rig.pixavon->readEepromBytes(0, address, sectors);
        QVERIFY(std::equal(expected.begin(), expected.end(), written.begin()));
        QVERIFY(std::all_of(written.begin() + length, written.end(), [](uint8_t b) { return b == 0xFF; }));
        // The second write starts at the page of the field.
        const std::vector<uint32_t> pages = requestWords(*rig.pixavon, 57);
        QVERIFY(pages.size() >= 2);
        QCOMPARE(pages[1], (address + field - field % Demo::kPageSize) / Demo::kPageSize);
    }

    // A byte that differs from the image deep inside it, in the last piece read back or at the
    // image's very end, fails the part as unverified.
    void readBackFindsLateDifference_data()
    {
        QTest::addColumn<int>("offset");
        QTest::newRow("inside the third read-back piece") << 600000 - 70000;
        QTest::newRow("the image's last byte") << 600000 - 1;
    }

    void readBackFindsLateDifference()
    {
        QFETCH(int, offset);
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 1, cpuImage(600000, 0x200, 1))}));
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        bool changed = false;
        QVERIFY(!runUpdateWith(*updater, kCpu, [&](const Report& at) {
            if (at.phase == UpdatePhase::Write && at.phaseFraction >= 1.0 && !changed) {
                const uint32_t at = Demo::kCpuAddress + uint32_t(offset);
                auto byte = rig.pixavon->readEepromBytes(0, at, 1);
                byte[0] ^= 0x10;
                changed = rig.pixavon->writeEepromBytes(0, at, byte);
            }
        }));
        QVERIFY(changed);
        QCOMPARE(int(lastWhy), int(UpdateFailure::VerifyFailed));
    }

    // A package whose digest holds but whose compressed image is damaged well after its first
    // piece: found out while the image is looked through, before anything is erased.
    void damagedDeflateErasesNothing_data()
    {
        QTest::addColumn<double>("where");
        QTest::newRow("a byte in the middle") << 0.5;
        QTest::newRow("a byte near the end") << 0.95;
    }

    void damagedDeflateErasesNothing()
    {
        QFETCH(double, where);
        std::vector<uint8_t> image(600000);
        uint32_t x = 99;
        for (auto& b : image) {
            x = x * 1103515245u + 12345u;
            b = uint8_t(x >> 25); // noise, so that the compressed data spans the image evenly
        }
        std::copy(Demo::kChecksumMarker, Demo::kChecksumMarker + Demo::kChecksumMarkerLength, image.begin() + 1000);
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 1, image)}));
        {
            QFile file(package.dir.filePath(QStringLiteral("firmware.bin")));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QByteArray bytes = file.readAll();
            std::vector<uint8_t> bin(bytes.begin(), bytes.end());
            bin[size_t(double(bin.size()) * where)] ^= 0x24;
            OVD::Pixavon::PackageTool::PackageWriter::sign(bin);
            file.seek(0);
            QCOMPARE(file.write(reinterpret_cast<const char*>(bin.data()), qint64(bin.size())), qint64(bin.size()));
        }
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        QCOMPARE(updater->firmwareSize(kCpu), uint32_t(image.size())); // the digest holds
        rig.pixavon->clearRequestLog();
        QVERIFY(!runUpdate(*updater, kCpu, nullptr));
        QCOMPARE(int(lastWhy), int(UpdateFailure::PackageDamaged));
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QCOMPARE(countRequests(*rig.pixavon, 57), 0);
    }

    // Without a place to keep the copy, the constants sector is not erased at all.
    void noCopyNoErase()
    {
        Rig rig(makeDevice(Firmware::Older));
        QTemporaryDir dir;
        const QString blocked = dir.filePath(QStringLiteral("file"));
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ConstantsBackup::setFolderOverride((blocked + QStringLiteral("/constants")).toStdString());
        PackageFolder package;
        QVERIFY(package.write({partImage(kCpu, Demo::kCpuAddress, 1, cpuImage(1000, 0x200, 1))}));
        const auto before = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
        auto updater = XmegaFirmwareUpdater::Create(rig.device());
        updater->setFileStore(&package.store);
        updater->startUpdates();
        rig.pixavon->clearRequestLog();
        const bool ok = runUpdate(*updater, kCpu, nullptr);
        ConstantsBackup::setFolderOverride(std::string());
        QVERIFY(!ok);
        QCOMPARE(int(lastWhy), int(UpdateFailure::CopyNotKept));
        const std::vector<uint32_t> erased = requestWords(*rig.pixavon, 55);
        QCOMPARE(std::count(erased.begin(), erased.end(), Demo::kConstantsAddress / 65536), 0l);
        QVERIFY(rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536) == before);
    }
};

QTEST_GUILESS_MAIN(tst_XmegaFirmwareUpdater)
#include "tst_xmegafirmwareupdater.moc"
