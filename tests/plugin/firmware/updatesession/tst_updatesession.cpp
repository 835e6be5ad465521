#include "constantsbackup.h"
#include "devicelock.h"
#include "firmwarerig.h"
#include "partialwrite.h"
#include "pixavonxmegadevice.h"
#include "updatesession.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace SimFixtures;
using OVD::Pixavon::FirmwareUpdate::UpdateFailure;
using OVD::Pixavon::FirmwareUpdate::UpdatePhaseName;
using OVD::Pixavon::FirmwareUpdate::UpdateProgress;
using OVD::Pixavon::FirmwareUpdate::UpdateResult;
using OVD::Pixavon::FirmwareUpdate::UpdateSession;
using OVD::Pixavon::PixavonXmegaDevice;
using Firmware = SimulatorPresets::Firmware;

namespace {

// The fault sweep is cut into this many shards per fault kind, each a ctest test of its own.
constexpr int kSweepShards = 3;

struct RunResult {
    bool completed = false;
    bool ok = false;
    UpdateResult result;
    std::vector<double> progress;
    QStringList phases; // "erase FPGA", ... each time the phase or the part changes
    bool offThread = true;
};

// One session to its end, on its own thread; signals are read after the thread has finished.
RunResult runSession(const std::shared_ptr<PixavonXmegaDevice>& device)
{
    UpdateSession session(device, "tst_updatesession");
    RunResult run;
    const std::thread::id caller = std::this_thread::get_id();
    QString lastPhase;
    // Direct: called on the session's thread, where the test looks at which thread it is.
    QObject::connect(&session, &UpdateSession::progressed, &session, [&](const UpdateProgress::Report& report) {
        if (std::this_thread::get_id() == caller)
            run.offThread = false;
        run.progress.push_back(report.fraction);
        if (report.phase) {
            const QString phase = QStringLiteral("%1 %2").arg(UpdatePhaseName(*report.phase), QString::fromStdString(report.part));
            if (phase != lastPhase)
                run.phases << phase;
            lastPhase = phase;
        }
    }, Qt::DirectConnection);
    QSignalSpy finished(&session, &UpdateSession::finished);
    session.start();
    session.wait();
    run.completed = finished.count() == 1;
    if (run.completed)
        run.result = finished.first().first().value<UpdateResult>();
    run.ok = run.completed && run.result.ok();
    return run;
}

// program() on the calling thread, its fractions to `report`.
UpdateResult programHere(PixavonXmegaDevice& device, const std::function<void(double)>& report = nullptr)
{
    UpdateProgress progress([&report](const UpdateProgress::Report& at) {
        if (report)
            report(at.fraction);
    });
    return device.program(progress);
}

} // namespace

class tst_UpdateSession : public QObject {
    Q_OBJECT

private slots:
    // A demo package made by the tool's library takes a 1.1 device to 1.2.
    void updatesOlderDevice()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        QVERIFY(device->hasUpdater());
        device->setFileStore(&package.store);
        uint16_t product = 0;
        QVERIFY(device->getProductId(product));
        QCOMPARE(product, uint16_t(0x5EE6));
        QVERIFY(device->waitForCPUReady(1000));

        QVERIFY(!device->isFirmwareCurrent());
        std::string text;
        QVERIFY(device->getFirmwareString(text));
        QCOMPARE(QString::fromStdString(text), QStringLiteral("FPGA Version:\t*0x00000105\nCPU Version:\t*0x570b4da3"));
        QVERIFY(device->getReleaseVersionString(text));
        QCOMPARE(text, std::string("1.1"));

        const RunResult run = runSession(device);
        QVERIFY(run.ok);
        QVERIFY(!run.progress.empty());
        QCOMPARE(run.progress.back(), 1.0);
        for (size_t i = 0; i < run.progress.size(); ++i) {
            QVERIFY(run.progress[i] >= 0.0 && run.progress[i] <= 1.0);
            if (i > 0)
                QVERIFY2(run.progress[i] >= run.progress[i - 1], "the progress stepped back");
        }

        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
        const auto eeprom = rig.pixavon->eepromContents(0);
        const auto sonix = patchedSonix(current.sonix);
        QVERIFY(std::equal(sonix.begin(), sonix.end(), eeprom.begin()));
        QVERIFY(std::equal(current.cpu.begin(), current.cpu.end(), eeprom.begin() + Demo::kCpuAddress));
        QVERIFY(std::equal(current.constants.begin(), current.constants.end(), eeprom.begin() + Demo::kConstantsAddress));

        QVERIFY(device->waitForCPUReady(1000));
        QVERIFY(device->isFirmwareCurrent());
        QVERIFY(device->getFirmwareString(text));
        QCOMPARE(QString::fromStdString(text), QStringLiteral("FPGA Version:\t0x00000106\nCPU Version:\t0x6a1c93e5"));
        QVERIFY(device->getReleaseVersionString(text));
        QCOMPARE(text, std::string("1.2"));
    }

    // The steps of each written part come with the progress in order, on the session's thread,
    // the whole never steps back, and the part versions say what differs before and nothing
    // after.
    void reportsPhasesAndPartVersions_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::newRow("with the read-back") << true;
        QTest::newRow("without it") << false;
    }

    void reportsPhasesAndPartVersions()
    {
        QFETCH(bool, verify);
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        QVERIFY(device->waitForCPUReady(1000));

        std::vector<PixavonXmegaDevice::PartVersions> parts;
        QVERIFY(device->partVersions(parts));
        QCOMPARE(parts.size(), size_t(2));
        QCOMPARE(QString::fromStdString(parts[0].name), QStringLiteral("FPGA"));
        QVERIFY(parts[0].deviceKnown && parts[0].packageKnown);
        QCOMPARE(parts[0].device, uint32_t(0x105));
        QCOMPARE(parts[0].package, uint32_t(0x106));
        QCOMPARE(QString::fromStdString(parts[1].name), QStringLiteral("CPU"));
        QCOMPARE(parts[1].device, uint32_t(0x570b4da3));
        QCOMPARE(parts[1].package, uint32_t(0x6a1c93e5));

        device->setVerifyAfterWrite(verify);
        const RunResult run = runSession(device);
        QVERIFY(run.ok);
        QVERIFY(run.offThread);
        const QStringList& phases = run.phases;
        for (size_t i = 1; i < run.progress.size(); ++i)
            QVERIFY2(run.progress[i] >= run.progress[i - 1], "the progress stepped back");
        QCOMPARE(run.progress.back(), 1.0);
        if (verify)
            QCOMPARE(phases, QStringList({"erase FPGA", "write FPGA", "verify FPGA", "stamp FPGA", "erase CPU", "write CPU",
                                          "verify CPU", "stamp CPU"}));
        else
            QCOMPARE(phases, QStringList({"erase FPGA", "write FPGA", "stamp FPGA", "erase CPU", "write CPU", "stamp CPU"}));

        QVERIFY(device->waitForCPUReady(1000));
        QVERIFY(device->partVersions(parts));
        for (const auto& part : parts)
            QVERIFY2(part.deviceKnown && part.device == part.package, part.name.c_str());
    }

    void nothingToDo()
    {
        Rig rig(makeDevice(Firmware::Current));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        QVERIFY(device->isFirmwareCurrent());
        rig.pixavon->clearRequestLog();
        const RunResult run = runSession(device);
        QVERIFY(run.ok);
        QVERIFY(run.progress.empty());
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
    }

    // No package: nothing to offer, nothing to describe, and a run has nothing to write.
    void noPackage()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder empty;
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&empty.store);
        QVERIFY(device->isFirmwareCurrent());
        std::string text;
        QVERIFY(!device->getFirmwareString(text));
    }

    // Progress is weighted by image size: 9 MiB and 3 MiB split the run at 0.75 (the stamp of
    // each part takes a fiftieth of it).
    void progressSplit()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
        std::vector<uint8_t> sonix = current.sonix;
        sonix.resize(9 * 1024 * 1024, 0xFF);
        std::vector<uint8_t> cpu = current.cpu;
        cpu.resize(3 * 1024 * 1024, 0xFF);
        QVERIFY(package.write({partImage(Demo::kSonixResourceId, 0, current.sonixVersion, sonix),
                               partImage(Demo::kCpuResourceId, Demo::kCpuAddress, current.cpuChecksum, cpu)}));
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        const RunResult run = runSession(device);
        QVERIFY(run.ok);
        const auto boundary = std::find_if(run.progress.begin(), run.progress.end(), [](double f) { return qAbs(f - 0.75) < 1e-9; });
        QVERIFY2(boundary != run.progress.end(), "the first part ends at 0.75");
        for (auto it = run.progress.begin(); it != boundary; ++it)
            QVERIFY(*it <= 0.75);
        for (auto it = boundary; it != run.progress.end(); ++it)
            QVERIFY(*it >= 0.75 - 1e-9 && *it <= 1.0);
        QCOMPARE(run.progress.back(), 1.0);
    }

    // Only the processor part differs: it alone is written and carries the whole progress.
    void onlyCpuDiffers()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        const Demo::FirmwareSet older = Demo::makeFirmwareSet(Demo::Generation::Older);
        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
        QVERIFY(package.write({partImage(Demo::kSonixResourceId, 0, older.sonixVersion, older.sonix),
                               partImage(Demo::kCpuResourceId, Demo::kCpuAddress, current.cpuChecksum, current.cpu)}));
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        device->setVerifyAfterWrite(false); // the part's fractions without the read-back's share
        rig.pixavon->clearRequestLog();
        const RunResult run = runSession(device);
        QVERIFY(run.ok);
        // The part carries the whole run: its stamp begins at 50/51, and the run ends at 1.
        QVERIFY(std::find_if(run.progress.begin(), run.progress.end(), [](double f) { return qAbs(f - 50.0 / 51.0) < 1e-9; }) !=
                run.progress.end());
        QCOMPARE(run.progress.back(), 1.0);
        QCOMPARE(run.phases, QStringList({"erase CPU", "write CPU", "stamp CPU"}));
        for (const auto& entry : rig.pixavon->vendorRequests())
            if (entry.setup.bRequest == 55)
                QVERIFY2(entry.data[0] | entry.data[1] << 8, "the Sonix sectors are not erased");
    }

    // A part whose device version cannot be read is written.
    void fpgaVersionUnreadable()
    {
        Rig rig(makeDevice(Firmware::Current));
        rig.pixavon->setCpuMode(SimulatedPixavon::CpuMode::NotReady);
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        rig.pixavon->failRequest(58, 1, 1); // the header-version read
        QVERIFY(!device->isFirmwareCurrent());
        rig.pixavon->failRequest(58, 1, 1);
        rig.pixavon->clearRequestLog();
        const RunResult run = runSession(device);
        QVERIFY(run.ok);
        const auto erased = rig.pixavon->vendorRequests();
        QVERIFY(std::any_of(erased.begin(), erased.end(), [](const auto& e) {
            return e.setup.bRequest == 55 && e.data[0] == 0 && e.data[1] == 0;
        }));
    }

    // The second part fails: the run fails, the first part stays written.
    void secondPartFails()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        rig.pixavon->failRequest(57, 4); // Sonix image, its version field, constants; then the processor image
        const RunResult run = runSession(device);
        QVERIFY(run.completed);
        QVERIFY(!run.ok);
        QCOMPARE(int(run.result.reason), int(UpdateFailure::NotResponding));
        const auto head = rig.pixavon->readEepromBytes(0, 2, 2);
        QCOMPARE(uint32_t(head[0] << 8 | head[1]), 0x106u);
        QVERIFY(!device->isFirmwareCurrent());
        QVERIFY(partialWriteFault(*rig.pixavon).isEmpty());
        // A new run replaces the images left loaded and finishes the job.
        QVERIFY(runSession(device).ok);
        QVERIFY(device->isFirmwareCurrent());
    }

    // While a run is going, version queries answer from the last values and leave the device
    // and the updater alone.
    void queriesDuringRun()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        std::string firmware, release, text;
        QVERIFY(!device->isFirmwareCurrent());
        QVERIFY(device->getFirmwareString(firmware));
        QVERIFY(device->getReleaseVersionString(release));

        QVERIFY(device->beginStagedProgramming());
        rig.pixavon->clearRequestLog();
        QVERIFY(!device->isFirmwareCurrent());
        QVERIFY(device->getFirmwareString(text));
        QCOMPARE(text, firmware);
        QVERIFY(device->getReleaseVersionString(text));
        QCOMPARE(text, release);
        QVERIFY(rig.pixavon->requestLog().empty());
        QVERIFY(programHere(*device).ok());
        QVERIFY(device->endStagedProgramming());
        QVERIFY(device->isFirmwareCurrent());

        // And the same from the GUI thread while the session writes.
        Rig live(makeDevice(Firmware::Older));
        auto other = std::make_shared<PixavonXmegaDevice>(live.handle());
        other->setFileStore(&package.store);
        QVERIFY(!other->isFirmwareCurrent());
        UpdateSession session(other, "tst_updatesession");
        QSignalSpy finished(&session, &UpdateSession::finished);
        QVERIFY(session.start());
        while (session.isRunning()) {
            other->isFirmwareCurrent();
            other->getFirmwareString(text);
            other->getReleaseVersionString(text);
        }
        session.wait();
        // The spy was filled on the session's thread; its end is also read from the atomic
        // flag, which (unlike QThread::wait()) the thread sanitizer sees as a hand-over.
        QVERIFY(!session.isRunning());
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<UpdateResult>().ok());
        QVERIFY(partialWriteFault(*live.pixavon).isEmpty());
        QVERIFY(other->isFirmwareCurrent());
    }

    // A query that finds the engine busy while a run is starting answers at once instead of
    // waiting for the run's end. The window between a query's look at the run state and its
    // lock is held open here: after a failed run its images stay loaded, so one thread programs
    // (holding the engine, its progress held back) while the run state still says idle; a query
    // starts on a second thread; then a run begins on a third.
    void queryNeverWaitsForRun()
    {
        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        QVERIFY(!device->isFirmwareCurrent());
        rig.pixavon->failRequest(57, 4);
        QVERIFY(!runSession(device).ok);

        std::atomic<bool> holding{false}, release{false}, answered{false};
        std::thread programmer([&] {
            programHere(*device, [&](double) {
                holding = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        });
        const bool held = QTest::qWaitFor([&] { return holding.load(); }, 10000);
        std::thread query([&] {
            device->isFirmwareCurrent();
            answered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::thread starter([&] { device->beginStagedProgramming(); });
        const bool answeredDuringRun = QTest::qWaitFor([&] { return answered.load(); }, 10000);
        release = true;
        programmer.join();
        query.join();
        starter.join();
        QVERIFY(held);
        QVERIFY2(answeredDuringRun, "the query waited for the run to end");
        QVERIFY(programHere(*device).ok());
        QVERIFY(device->endStagedProgramming());
        QVERIFY(device->isFirmwareCurrent());
    }

    // A cancelled run leaves no stop behind for the write-back that follows it: the device's own
    // data, kept on this computer by an earlier interrupted stamp, still goes back afterwards.
    void writeBackAfterCancelledRun()
    {
        using OVD::Pixavon::FirmwareUpdate::ConstantsBackup;
        Rig rig(makeDevice(Firmware::Older));
        const auto original = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
        QVERIFY(ConstantsBackup::save(testUuid(), {0, Demo::kConstantsAddress, original}));
        QVERIFY(rig.pixavon->writeEepromBytes(0, Demo::kConstantsAddress, std::vector<uint8_t>(65536, 0xFF)));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);

        QVERIFY(device->beginStagedProgramming());
        QVERIFY(device->cancelProgramming());
        QCOMPARE(int(programHere(*device).reason), int(UpdateFailure::Cancelled));
        QVERIFY(device->hasPendingDeviceData());

        const UpdateResult restored = device->restoreDeviceData();
        QVERIFY(restored.ok());
        QVERIFY(restored.keptDataWrittenBack);
        QVERIFY(!device->hasPendingDeviceData());
        const auto now = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
        QVERIFY(std::equal(original.begin() + 8, original.end(), now.begin() + 8));
        std::string release;
        QVERIFY(device->getReleaseVersionString(release));
        QCOMPARE(release, std::string("1.2"));
    }

    // A fault at each request of a full update in turn (the device vanishes, stalls the
    // request, or lets it time out), then the device is plugged in again as its owner would:
    // a run reports success only for a device that holds everything (a stalled version question
    // may be answered from the EEPROM instead); after the re-plug the constants sector is byte
    // for byte what it was (plus the stamp where one was made), a copy left on this host is
    // written back, the release can be read, and the update is offered again unless the device
    // already holds every new image. Rows by fault kind; ctest runs each as a test of its own.
    void faultSweep_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("shard"); // every request whose index mod kShards is this
        for (const char* fault : {"unplug", "stall", "timeout"})
            for (int shard = 0; shard < kSweepShards; ++shard)
                QTest::addRow("%s-%d", fault, shard) << QString::fromLatin1(fault) << shard;
    }

    void faultSweep()
    {
        QFETCH(QString, fault);
        QFETCH(int, shard);
        if (qEnvironmentVariableIsEmpty("PIXAVON_FAULT_SWEEP"))
            QSKIP("run on its own, per fault kind, as tst_updatesession_sweep_*");
        PackageFolder package;
        QVERIFY(package.writeDemo());
        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
        const std::vector<uint8_t> sonix = patchedSonix(current.sonix);
        std::vector<std::pair<int, int>> requests; // (code, nth of that code)
        uint64_t bulkBytes = 0;
        std::vector<uint8_t> constantsBefore, constantsStamped;
        const std::vector<uint8_t> older = Demo::makeEeprom(Demo::Generation::Older, testUuid());
        {
            Rig rig(makeDeviceFrom(older));
            constantsBefore = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
            auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
            device->setFileStore(&package.store);
            rig.pixavon->clearRequestLog();
            QVERIFY(runSession(device).ok);
            constantsStamped = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
            std::map<int, int> seen;
            for (const auto& entry : rig.pixavon->requestLog()) {
                if (entry.isVendor())
                    requests.emplace_back(entry.setup.bRequest, ++seen[entry.setup.bRequest]);
                else if (entry.kind != SimulatedPixavon::LogEntry::Kind::Control)
                    bulkBytes += entry.transferred;
            }
        }
        QVERIFY(requests.size() > 20);
        QVERIFY(constantsStamped != constantsBefore);

        auto complete = [&](const SimulatedPixavon& pixavon) {
            return pixavon.readEepromBytes(0, 0, uint32_t(sonix.size())) == sonix &&
                   pixavon.readEepromBytes(0, Demo::kCpuAddress, uint32_t(current.cpu.size())) == current.cpu &&
                   pixavon.readEepromBytes(0, Demo::kConstantsAddress, 65536) == constantsStamped;
        };
        auto check = [&](const QString& where, auto arm) {
            OVD::Pixavon::FirmwareUpdate::ConstantsBackup::remove(testUuid());
            Rig rig(makeDeviceFrom(older));
            {
                auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
                device->setFileStore(&package.store);
                arm(*rig.pixavon);
                const RunResult run = runSession(device);
                QVERIFY2(run.completed, qPrintable(where + ": the run did not end"));
                if (run.ok)
                    QVERIFY2(complete(*rig.pixavon), qPrintable(where + ": success reported for an incomplete device"));
                else
                    QVERIFY2(run.result.reason != UpdateFailure::None, qPrintable(where + ": no reason"));
            }
            rig.pixavon->clearFaults();
            const QString fault = partialWriteFault(*rig.pixavon);
            QVERIFY2(fault.isEmpty(), qPrintable(where + ": " + fault));

            // Plugged in again: the copy (if any) goes back before anything else.
            const Handle* again = rig.replug();
            QVERIFY2(again, qPrintable(where + ": no arrival after the re-plug"));
            auto device = std::make_shared<PixavonXmegaDevice>(*again);
            device->setFileStore(&package.store);
            if (device->hasPendingDeviceData())
                QVERIFY2(device->restoreDeviceData().ok(), qPrintable(where + ": the saved data did not go back"));
            QVERIFY2(!device->hasPendingDeviceData(), qPrintable(where + ": a copy is left behind"));
            const auto constants = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
            QVERIFY2(constants == constantsBefore || constants == constantsStamped,
                     qPrintable(where + ": the constants sector changed"));
            // (A processor image cut short leaves no processor to ask: the EEPROM answers.)
            device->waitForCPUReady(200);
            std::string release;
            QVERIFY2(device->getReleaseVersionString(release), qPrintable(where + ": no release"));
            if (device->isFirmwareCurrent())
                QVERIFY2(complete(*rig.pixavon), qPrintable(where + ": no update offered for an incomplete device"));
        };
        // Every request, or every n-th with PIXAVON_SWEEP_STRIDE (slow sanitizer builds); the
        // first and the last are always among them.
        const size_t stride = size_t(std::max(1, qEnvironmentVariableIntValue("PIXAVON_SWEEP_STRIDE")));
        std::vector<size_t> indices;
        for (size_t i = 0; i < requests.size(); i += stride)
            indices.push_back(i);
        if (indices.back() != requests.size() - 1)
            indices.push_back(requests.size() - 1);
        for (size_t k = size_t(shard); k < indices.size(); k += kSweepShards) {
            const size_t i = indices[k];
            const auto [code, nth] = requests[i];
            const QString where = QStringLiteral("%1 at request %2 (code %3 #%4)").arg(fault).arg(i).arg(code).arg(nth);
            check(where, [&fault, code = code, nth = nth](SimulatedPixavon& p) {
                if (fault == QLatin1String("unplug"))
                    p.unplugAtRequest(uint8_t(code), nth);
                else if (fault == QLatin1String("stall"))
                    p.failRequest(uint8_t(code), nth, 1);
                else
                    p.timeoutAtRequest(uint8_t(code), nth);
            });
            if (QTest::currentTestFailed())
                return;
        }
        if (fault != QLatin1String("unplug"))
            return;
        // And in the middle of bulk transfers.
        for (int step = 1 + shard; step < 16; step += kSweepShards) {
            const uint64_t after = bulkBytes * uint64_t(step) / 16 + 7;
            check(QStringLiteral("unplug after %1 bulk bytes").arg(after),
                  [after](SimulatedPixavon& p) { p.unplugAfterBulkBytes(after); });
            if (QTest::currentTestFailed())
                return;
        }
    }

    // What can be checked before the first erase is: a processor record whose version is not
    // the checksum its image carries (it would complete and then be offered for ever), and no
    // place on this computer for the copy of the device's own data. Nothing is erased.
    void refusedBeforeTheFirstErase_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("failure");
        QTest::newRow("record version differs from the image's") << "version" << int(UpdateFailure::PackageDamaged);
        QTest::newRow("neither XDG_STATE_HOME nor HOME set") << "no state folder" << int(UpdateFailure::CopyNotKept);
    }

    void refusedBeforeTheFirstErase()
    {
        QFETCH(QString, fault);
        QFETCH(int, failure);
        const Demo::FirmwareSet set = Demo::makeFirmwareSet(Demo::Generation::Current);
        PackageFolder package;
        auto cpu = partImage(Demo::kCpuResourceId, Demo::kCpuAddress, set.cpuChecksum, set.cpu);
        if (fault == QLatin1String("version"))
            cpu.version ^= 1;
        QVERIFY(package.write({partImage(Demo::kSonixResourceId, Demo::kSonixAddress, set.sonixVersion, set.sonix), cpu}));
        const QByteArray home = qgetenv("HOME"), state = qgetenv("XDG_STATE_HOME");
        if (fault == QLatin1String("no state folder")) {
            qunsetenv("HOME");
            qunsetenv("XDG_STATE_HOME");
        }
        Rig rig(makeDevice(Firmware::Older));
        const auto before = rig.pixavon->eepromContents(0);
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        rig.pixavon->clearRequestLog();
        const RunResult run = runSession(device);
        qputenv("HOME", home);
        qputenv("XDG_STATE_HOME", state);
        QVERIFY(run.completed && !run.ok);
        QCOMPARE(int(run.result.reason), failure);
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QVERIFY(rig.pixavon->eepromContents(0) == before);
    }

    // A device whose EEPROM is smaller than its part table needs (the processor's image and the
    // constants sector lie beyond its end): the geometry is known before the first erase, so
    // nothing is erased and the run is refused, rather than the Sonix image being rewritten and
    // the run failing afterwards at the processor or the stamp.
    void geometryCheckedBeforeTheFirstErase()
    {
        const std::vector<uint8_t> full = Demo::makeEeprom(Demo::Generation::Older, testUuid());
        const uint64_t size = Demo::kCpuAddress + 64 * 1024;
        SimulatedPixavon::Config config;
        config.uuid = testUuid();
        config.eeproms = {SimulatedPixavon::EepromGeometry{size, Demo::kSectorSize, Demo::kPageSize}};
        auto pixavon = std::make_shared<SimulatedPixavon>(
            config, std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(full.begin(), full.begin() + long(size))});
        Rig rig(pixavon);
        PackageFolder package;
        QVERIFY(package.writeDemo());
        const auto before = rig.pixavon->eepromContents(0);
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        rig.pixavon->clearRequestLog();
        const RunResult run = runSession(device);
        QVERIFY(run.completed && !run.ok);
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
        QVERIFY(rig.pixavon->eepromContents(0) == before);
    }

    // A kept copy that cannot be used (its file damaged) cannot be written back by anyone: the
    // update must not be refused with the advice to write it back anyway, which can only fail.
    void unusableCopyDoesNotAdviseRestoreData()
    {
        using OVD::Pixavon::FirmwareUpdate::ConstantsBackup;
        Rig rig(makeDevice(Firmware::Older));
        const auto original = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
        QVERIFY(ConstantsBackup::save(testUuid(), {0, Demo::kConstantsAddress, original}));
        {
            QFile file(QString::fromStdString(ConstantsBackup::pathFor(testUuid())));
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(file.size() - 1);
            file.write("\x01");
        }
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        const RunResult run = runSession(device);
        QVERIFY(!run.ok);
        const UpdateFailure first = run.result.reason;
        // What the advice says to do.
        device->restoreDeviceDataAnyway();
        const bool stillBlocked = device->hasPendingDeviceData() && !runSession(device).ok;
        ConstantsBackup::remove(testUuid());
        QVERIFY2(!(first == UpdateFailure::KeptDataDiffers && stillBlocked),
                 "refused with \"run pixavonctl restore-data\", which cannot help: the update stays refused");
    }

    // One byte spoilt in one bulk transfer of a full update (a corruption the link did not
    // catch: on its way to the device, or on its way back), at each transfer in turn, with the
    // read-back on and off. With the read-back on, a run reports success only for a device that
    // holds everything byte for byte; after the re-plug the constants sector is what it was (or
    // stamped), and a device that is not complete is offered the update again, which then
    // completes it. Without the read-back nothing on this computer can see a byte spoilt on its
    // way into an image; the constants sector (always read back) still never changes for good,
    // and a byte spoilt on its way back changes nothing. Rows by direction and read-back;
    // ctest runs each shard as a test of its own.
    void bitFlipSweep_data()
    {
        QTest::addColumn<bool>("out");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<int>("shard");
        for (const bool out : {true, false})
            for (const bool verify : {true, false})
                for (int shard = 0; shard < kSweepShards; ++shard)
                    QTest::addRow("%s%s-%d", out ? "out" : "in", verify ? "" : "-noverify", shard) << out << verify << shard;
    }

    void bitFlipSweep()
    {
        QFETCH(bool, out);
        QFETCH(bool, verify);
        QFETCH(int, shard);
        if (qEnvironmentVariableIsEmpty("PIXAVON_FAULT_SWEEP"))
            QSKIP("run on its own, per direction, as tst_updatesession_flip_*");
        using Kind = SimulatedPixavon::LogEntry::Kind;
        PackageFolder package;
        QVERIFY(package.writeDemo());
        const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
        const std::vector<uint8_t> sonix = patchedSonix(current.sonix);
        const std::vector<uint8_t> older = Demo::makeEeprom(Demo::Generation::Older, testUuid());
        std::vector<uint32_t> sizes; // of each data-carrying transfer in the chosen direction
        std::vector<uint8_t> constantsBefore, constantsStamped;
        {
            Rig rig(makeDeviceFrom(older));
            constantsBefore = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
            auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
            device->setFileStore(&package.store);
            device->setVerifyAfterWrite(verify);
            rig.pixavon->clearRequestLog();
            QVERIFY(runSession(device).ok);
            constantsStamped = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
            for (const auto& entry : rig.pixavon->requestLog())
                if (entry.kind == (out ? Kind::BulkOut : Kind::BulkIn) && entry.transferred > 0)
                    sizes.push_back(entry.transferred);
        }
        QVERIFY(sizes.size() > 4);
        auto complete = [&](const SimulatedPixavon& pixavon) {
            return pixavon.readEepromBytes(0, 0, uint32_t(sonix.size())) == sonix &&
                   pixavon.readEepromBytes(0, Demo::kCpuAddress, uint32_t(current.cpu.size())) == current.cpu &&
                   pixavon.readEepromBytes(0, Demo::kConstantsAddress, 65536) == constantsStamped;
        };
        // Every transfer, or every n-th with PIXAVON_SWEEP_STRIDE; the last always among them.
        const size_t stride = size_t(std::max(1, qEnvironmentVariableIntValue("PIXAVON_SWEEP_STRIDE")));
        std::vector<size_t> indices;
        for (size_t i = 0; i < sizes.size(); i += stride)
            indices.push_back(i);
        if (indices.back() != sizes.size() - 1)
            indices.push_back(sizes.size() - 1);
        qInfo("%zu of %zu %s transfers, read-back %s", (indices.size() + kSweepShards - 1 - size_t(shard)) / kSweepShards,
              sizes.size(), out ? "OUT" : "IN", verify ? "on" : "off");
        for (size_t k = size_t(shard); k < indices.size(); k += kSweepShards) {
            const size_t i = indices[k];
            // A byte in the middle of the transfer, or its first one every other time.
            const uint32_t offset = i % 2 ? sizes[i] / 2 : 0;
            const QString where = QStringLiteral("bit flip in %1 transfer %2 of %3 at byte %4")
                                      .arg(out ? "OUT" : "IN").arg(i).arg(sizes.size()).arg(offset);
            OVD::Pixavon::FirmwareUpdate::ConstantsBackup::remove(testUuid());
            Rig rig(makeDeviceFrom(older));
            bool ok = false;
            {
                auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
                device->setFileStore(&package.store);
                device->setVerifyAfterWrite(verify);
                if (out)
                    rig.pixavon->flipBulkOutBits(int(i) + 1, offset, 0xFF);
                else
                    rig.pixavon->flipBulkInBits(int(i) + 1, offset, 0xFF);
                const RunResult run = runSession(device);
                QVERIFY2(run.completed, qPrintable(where + ": the run did not end"));
                ok = run.ok;
                if (ok && (verify || !out))
                    QVERIFY2(complete(*rig.pixavon), qPrintable(where + ": success reported for a wrong byte"));
            }
            rig.pixavon->clearFaults();
            const Handle* again = rig.replug();
            QVERIFY2(again, qPrintable(where + ": no arrival after the re-plug"));
            auto device = std::make_shared<PixavonXmegaDevice>(*again);
            device->setFileStore(&package.store);
            device->setVerifyAfterWrite(verify);
            if (device->hasPendingDeviceData())
                QVERIFY2(device->restoreDeviceData().ok(), qPrintable(where + ": the saved data did not go back"));
            QVERIFY2(!device->hasPendingDeviceData(), qPrintable(where + ": a copy is left behind"));
            const auto constants = rig.pixavon->readEepromBytes(0, Demo::kConstantsAddress, 65536);
            QVERIFY2(constants == constantsBefore || constants == constantsStamped,
                     qPrintable(where + ": the constants sector changed"));
            device->waitForCPUReady(200);
            if (!verify && out)
                continue;
            if (device->isFirmwareCurrent()) {
                QVERIFY2(complete(*rig.pixavon), qPrintable(where + ": up to date with a wrong byte"));
                continue;
            }
            QVERIFY2(!ok, qPrintable(where + ": success reported, yet the update is offered again"));
            // The repair run rewrites whatever did not read back right.
            QVERIFY2(runSession(device).ok, qPrintable(where + ": the repair run failed"));
            QVERIFY2(complete(*rig.pixavon), qPrintable(where + ": the repair run left a wrong byte"));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A session without a device fails at once, untouched; a stop asked for before a session
    // starts stops it before anything is written; the device's update lock refuses a second
    // session, which names the holder.
    void sessionEnds()
    {
        UpdateSession none(nullptr, "tst_updatesession");
        QSignalSpy finished(&none, &UpdateSession::finished);
        QVERIFY(none.start());
        none.wait();
        QCOMPARE(finished.count(), 1);
        QVERIFY(finished.first().first().value<UpdateResult>().untouched);
        QVERIFY(!none.isRunning());

        Rig rig(makeDevice(Firmware::Older));
        PackageFolder package;
        QVERIFY(package.writeDemo());
        auto device = std::make_shared<PixavonXmegaDevice>(rig.handle());
        device->setFileStore(&package.store);
        rig.pixavon->clearRequestLog();
        UpdateSession stopped(device, "tst_updatesession");
        stopped.requestStop();
        const UpdateResult result = stopped.run(nullptr);
        QCOMPARE(int(result.reason), int(UpdateFailure::Cancelled));
        QVERIFY(result.untouched);
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);

        OVD::Pixavon::FirmwareUpdate::DeviceLock held;
        QCOMPARE(int(held.acquire(device->uniqueId(), "another program")), int(OVD::Pixavon::FirmwareUpdate::DeviceLock::Result::Acquired));
        UpdateSession refused(device, "tst_updatesession");
        const UpdateResult busy = refused.run(nullptr);
        QCOMPARE(int(busy.reason), int(UpdateFailure::InUse));
        QVERIFY2(QString::fromStdString(busy.detail).startsWith("another program (process "), busy.detail.c_str());
        QCOMPARE(countRequests(*rig.pixavon, 55), 0);
    }
};

QTEST_GUILESS_MAIN(tst_UpdateSession)
#include "tst_updatesession.moc"
