// A full firmware update (Sonix image and processor image) of a simulated Pixavon with realistic
// full-speed timing: the wall time against the device-bound ideal, the sum of the simulated bulk
// transfer, sector erase and page programming times that the run needed. The device buffers one
// transfer while it programs the previous one, so each transfer counts with the larger of its
// own bus time and the programming time of the transfer before it.
// Usage: pixavon-bench-update [timing-scale=1.0]

#include "demofirmware.h"
#include "filestore.h"
#include "packagewriter.h"
#include "pixavonupdater.h"
#include "pixavonxmegadevice.h"
#include "pixavonxmegausbnotifier.h"
#include "qtxmegausbnotifier.h"
#include "simulatedbus.h"
#include "simulatorpresets.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace OVD;
namespace Demo = OVD::Pixavon::DemoFirmware;
using Handle = USB::QtXmegaUSBDevice<USB::PixavonXmegaUSBDevice>;

namespace {

class Announcements : public USB::QtXmegaUSBNotifier<USB::PixavonXmegaUSBDevice>::Delegate {
public:
    void onDeviceAdded(const Handle& handle) override { handles.push_back(handle); }
    void onDeviceRebooted(const Handle&) override {}
    void onDeviceRemoved(const Handle&) override {}
    std::vector<Handle> handles;
};

Pixavon::PackageTool::PackageImage image(uint8_t resourceId, uint32_t address, uint32_t version,
                                         const std::vector<uint8_t>& data)
{
    Pixavon::PackageTool::PackageImage result;
    result.data = data;
    result.version = version;
    result.resourceId = resourceId;
    result.addressOffset = address;
    result.compress = true;
    result.devices = {{1, static_cast<uint32_t>(Demo::kVendorId) << 16 | Demo::kProductId}};
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;

    QTemporaryDir dir;
    const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
    Pixavon::PackageTool::PackageWriter writer;
    writer.add(image(Demo::kSonixResourceId, Demo::kSonixAddress, current.sonixVersion, current.sonix));
    writer.add(image(Demo::kCpuResourceId, Demo::kCpuAddress, current.cpuChecksum, current.cpu));
    if (!writer.writeFile(dir.filePath("pixavon.bin").toStdString())) {
        std::fprintf(stderr, "cannot write the package\n");
        return 1;
    }
    Pixavon::FirmwareUpdate::FileStore store;
    store.setPaths({dir.path().toStdString()});

    auto bus = std::make_shared<Sim::SimulatedBus>();
    Sim::SimulatedBus::install(bus);
    const Sim::SimulatedPixavon::Uuid uuid = Sim::SimulatorPresets::presetUuid(0);
    auto pixavon = Sim::SimulatorPresets::makePixavon(Sim::SimulatorPresets::Firmware::Older, uuid, scale);
    bus->plug(pixavon);
    Announcements announcements;
    auto* notifier = new USB::QtXmegaUSBNotifier<USB::PixavonXmegaUSBDevice>();
    notifier->setUSBNotifier(new USB::PixavonXmegaUSBNotifier());
    notifier->setDelegate(&announcements);
    notifier->startUSBNotifier(false);
    if (announcements.handles.empty()) {
        std::fprintf(stderr, "the simulated device was not announced\n");
        return 1;
    }

    bool ok = false;
    double wall = 0;
    {
        auto device = std::make_shared<Pixavon::PixavonXmegaDevice>(announcements.handles.front());
        device->setFileStore(&store);
        if (device->isFirmwareCurrent()) {
            std::fprintf(stderr, "the device is already current\n");
            return 1;
        }
        pixavon->clearRequestLog();
        Pixavon::PixavonUpdater updater;
        updater.connect(device);
        QObject::connect(&updater, &Pixavon::PixavonUpdater::complete, [&ok](bool result) { ok = result; });
        const auto start = std::chrono::steady_clock::now();
        updater.start();
        updater.wait();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        updater.disconnect();
    }

    // The ideal: what the device itself needed for this run.
    const Sim::SimulatedPixavon::Timing timing = pixavon->timing();
    uint64_t bulkBytes = 0, pages = 0, sectors = 0;
    int controls = 0;
    double transfer = 0, program = 0, pipelined = 0, pendingProgram = 0;
    for (const auto& entry : pixavon->requestLog()) {
        if (entry.kind != Sim::SimulatedPixavon::LogEntry::Kind::Control) {
            bulkBytes += entry.transferred;
            const double bus = entry.transferred / timing.busBytesPerSecond * scale;
            transfer += bus;
            if (entry.kind == Sim::SimulatedPixavon::LogEntry::Kind::BulkOut) {
                const uint64_t entryPages = (entry.transferred + Demo::kPageSize - 1) / Demo::kPageSize;
                pages += entryPages;
                pipelined += std::max(bus, pendingProgram);
                pendingProgram = entryPages * timing.pageProgramMs / 1000.0 * scale;
                program += pendingProgram;
            } else {
                pipelined += bus;
            }
            continue;
        }
        ++controls;
        if (entry.isVendor() && entry.setup.bRequest == 57) {
            pipelined += pendingProgram; // a new write starts once the last one is programmed
            pendingProgram = 0;
        }
        if (entry.isVendor() && entry.setup.bRequest == 55 && entry.data.size() >= 8)
            sectors += static_cast<uint32_t>(entry.data[4] | entry.data[5] << 8 | entry.data[6] << 16 | entry.data[7] << 24);
    }
    pipelined += pendingProgram;
    const double erase = sectors * timing.sectorEraseMs / 1000.0 * scale;
    const double ideal = pipelined + erase;

    std::printf("Full update over the simulated Pixavon (timing scale %.2f): %s\n", scale, ok ? "succeeded" : "FAILED");
    std::printf("  bulk data        : %llu bytes in %d control requests\n",
                static_cast<unsigned long long>(bulkBytes), controls);
    std::printf("  bus transfer     : %8.3f s\n", transfer);
    std::printf("  page programming : %8.3f s (%llu pages)\n", program, static_cast<unsigned long long>(pages));
    std::printf("  both, overlapped : %8.3f s\n", pipelined);
    std::printf("  sector erase     : %8.3f s (%llu sectors)\n", erase, static_cast<unsigned long long>(sectors));
    std::printf("  device-bound ideal: %8.3f s\n", ideal);
    std::printf("  wall time        : %8.3f s\n", wall);
    if (ideal > 0)
        std::printf("  ratio            : %8.3f (target at most 1.05)\n", wall / ideal);

    announcements.handles.clear();
    notifier->setDelegate(nullptr);
    notifier->release();
    Sim::SimulatedBus::uninstall();
    return ok ? 0 : 1;
}
