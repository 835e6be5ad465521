// A full firmware update (Sonix image and processor image) of a simulated Pixavon at USB full
// speed as a host controller schedules it (SimulatedPixavon::Timing::fullSpeed: 1 ms frames, at
// most 19 bulk packets of 64 bytes per frame, one control transfer per frame, a host turnaround
// between transfers), against the device-bound ideal, and the engine's peak memory.
//
// The ideal replays the run's own requests on that link with a perfect host: every control
// transfer takes one frame; bulk data flows at 19 packets per frame with no gap between
// transfers; sector erase takes its time and page programming overlaps the next transfer as
// the device's double buffer allows; every wait ends with one poll in the frame after the
// device is done (the polls that found the device busy, its erase running or its mailbox
// answer pending cost nothing).
//
// Peak memory: the largest number of bytes the process held in C++ allocations during the run,
// above what it held when the run started (the simulated device's EEPROM included), against the
// package file's size.
//
// Image sizes: 1x is the demo release; 2x doubles both images (the Sonix image stays inside its
// 17 MiB region); 4x writes two 2x images per part (the package carries each twice, in order),
// because no 4x Sonix image fits its region.
//
// Usage: pixavon-bench-update [runs=5] [sizes=1,2,4]

#include "demofirmware.h"
#include "filestore.h"
#include "packagewriter.h"
#include "updatesession.h"
#include "pixavonxmegadevice.h"
#include "pixavonxmegausbnotifier.h"
#include "qtxmegausbnotifier.h"
#include "simulatedbus.h"
#include "simulatorpresets.h"

#include "median.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

// ---- allocation accounting ----------------------------------------------------------------

using Bench::median;

namespace {
std::atomic<int64_t> s_live{0};
std::atomic<int64_t> s_peak{0};

void* counted(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (p) {
        const int64_t live = s_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                             static_cast<int64_t>(malloc_usable_size(p));
        int64_t peak = s_peak.load();
        while (live > peak && !s_peak.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}

void uncounted(void* p)
{
    if (!p)
        return;
    s_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
} // namespace

void* operator new(size_t size)
{
    if (void* p = counted(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    if (void* p = counted(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

// ---- the run ------------------------------------------------------------------------------

using namespace OVD;
namespace Demo = OVD::Pixavon::DemoFirmware;
using Handle = USB::QtXmegaUSBDevice<USB::PixavonXmegaUSBDevice>;
using Sim::SimulatedPixavon;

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

// The image made twice as long with more of its own code after its end.
std::vector<uint8_t> doubled(const std::vector<uint8_t>& source, bool sonixHeader)
{
    std::vector<uint8_t> longer = source;
    longer.insert(longer.end(), source.begin(), source.end());
    if (sonixHeader) {
        const auto length = static_cast<uint32_t>(longer.size());
        for (int i = 0; i < 4; ++i)
            longer[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    }
    return longer;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Ideal {
    double total = 0;       // seconds
    double bulk = 0;        // bus time of the bulk data
    double erase = 0;
    double controlFrames = 0;
    uint64_t bulkBytes = 0;
    int controls = 0;
    int freePolls = 0;
};

// The run's requests replayed on the link with a perfect host (see the top of the file).
Ideal idealOf(const std::vector<SimulatedPixavon::LogEntry>& log, const SimulatedPixavon::Timing& timing,
              uint32_t pageSize)
{
    using Kind = SimulatedPixavon::LogEntry::Kind;
    const double frame = timing.frameMs * timing.scale / 1000.0;
    const double packet = frame / timing.bulkPacketsPerFrame;
    const double perSector = timing.sectorEraseMs * timing.scale / 1000.0;
    const double perPage = timing.pageProgramMs * timing.scale / 1000.0;
    const double mailboxAnswer = timing.mailboxAnswerMs * timing.scale / 1000.0;
    Ideal ideal;
    double t = 0, eraseDone = 0, programDone = 0, answerAt = 0;
    int mailboxBytesToSkip = 0;
    for (const auto& entry : log) {
        if (entry.kind != Kind::Control) {
            const uint64_t packets = entry.transferred ? (entry.transferred + 63) / 64 : 1;
            const double bus = packets * packet;
            ideal.bulk += bus;
            ideal.bulkBytes += entry.transferred;
            if (entry.kind == Kind::BulkOut) {
                const double end = std::max(t + bus, programDone);
                const uint64_t pages = (entry.transferred + pageSize - 1) / pageSize;
                programDone = std::max(programDone, end) + pages * perPage;
                t = end;
            } else {
                t += bus;
            }
            continue;
        }
        ++ideal.controls;
        const auto& setup = entry.setup;
        const bool vendor = entry.isVendor();
        if (vendor && setup.bRequest == 83 && setup.wValue >= 0x34 && setup.wValue <= 0x37) {
            // A mailbox data read, most significant byte first: a busy answer costs nothing.
            if (mailboxBytesToSkip > 0) {
                --mailboxBytesToSkip;
                ++ideal.freePolls;
                continue;
            }
            if (setup.wValue == 0x37 && !entry.data.empty() && (entry.data[0] & 0x80)) {
                mailboxBytesToSkip = 3;
                ++ideal.freePolls;
                continue;
            }
            if (setup.wValue == 0x37)
                t = std::max(t, answerAt);
        }
        if (vendor && setup.bRequest == 56 && entry.data.size() >= 15) {
            if (le16(entry.data.data() + 12) != 0) {
                ++ideal.freePolls;
                continue;
            }
            t = std::max(t, eraseDone);
        }
        if (vendor && setup.bRequest == 48 && entry.data.size() >= 6) {
            if (entry.data[2]) {
                ++ideal.freePolls;
                continue;
            }
            t = std::max(t, programDone);
        }
        if (vendor && (setup.bRequest == 57 || setup.bRequest == 58))
            t = std::max(t, eraseDone);
        if (vendor && setup.bRequest == 55)
            t = std::max(t, programDone);
        t += frame;
        ideal.controlFrames += frame;
        if (vendor && setup.bRequest == 55 && entry.data.size() >= 8) {
            const uint32_t count = static_cast<uint32_t>(entry.data[4] | entry.data[5] << 8 | entry.data[6] << 16 |
                                                         entry.data[7] << 24);
            eraseDone = t + count * perSector;
            ideal.erase += count * perSector;
        }
        if (vendor && setup.bRequest == 82 && setup.wValue == 0x30)
            answerAt = t + mailboxAnswer;
    }
    ideal.total = t;
    return ideal;
}

struct Result {
    bool ok = false;
    double wall = 0;
    Ideal ideal;
    int64_t peakExtra = 0;
    int64_t packageBytes = 0;
    uint64_t imageBytes = 0;
};

Result runUpdate(int factor, bool verify)
{
    Result result;
    QTemporaryDir dir;
    const Demo::FirmwareSet current = Demo::makeFirmwareSet(Demo::Generation::Current);
    std::vector<uint8_t> sonix = current.sonix, cpu = current.cpu;
    if (factor >= 2) {
        sonix = doubled(sonix, true);
        cpu = doubled(cpu, false);
    }
    const int copies = factor >= 4 ? 2 : 1;
    {
        Pixavon::PackageTool::PackageWriter writer;
        for (int i = 0; i < copies; ++i) {
            writer.add(image(Demo::kSonixResourceId, Demo::kSonixAddress, current.sonixVersion, sonix));
            writer.add(image(Demo::kCpuResourceId, Demo::kCpuAddress, current.cpuChecksum, cpu));
        }
        if (!writer.writeFile(dir.filePath("pixavon.bin").toStdString())) {
            std::fprintf(stderr, "cannot write the package\n");
            return result;
        }
    }
    result.imageBytes = copies * (sonix.size() + cpu.size());
    sonix = {};
    cpu = {};
    result.packageBytes = QFileInfo(dir.filePath("pixavon.bin")).size();
    Pixavon::FirmwareUpdate::FileStore store;
    store.setPaths({dir.path().toStdString()});

    auto bus = std::make_shared<Sim::SimulatedBus>();
    Sim::SimulatedBus::install(bus);
    auto pixavon = Sim::SimulatorPresets::makePixavon(Sim::SimulatorPresets::Firmware::Older,
                                                      Sim::SimulatorPresets::presetUuid(0), 1.0);
    bus->plug(pixavon);
    Announcements announcements;
    auto* notifier = new USB::QtXmegaUSBNotifier<USB::PixavonXmegaUSBDevice>();
    notifier->setUSBNotifier(new USB::PixavonXmegaUSBNotifier());
    notifier->setDelegate(&announcements);
    notifier->startUSBNotifier(false);
    if (announcements.handles.empty()) {
        std::fprintf(stderr, "the simulated device was not announced\n");
        return result;
    }
    {
        auto device = std::make_shared<Pixavon::PixavonXmegaDevice>(announcements.handles.front());
        device->setFileStore(&store);
        device->setVerifyAfterWrite(verify);
        if (device->isFirmwareCurrent()) {
            std::fprintf(stderr, "the device is already current\n");
            return result;
        }
        pixavon->clearRequestLog();
        Pixavon::FirmwareUpdate::UpdateSession updater(device, "pixavon-bench-update");
        QEventLoop loop;
        bool ok = false;
        QObject::connect(&updater, &Pixavon::FirmwareUpdate::UpdateSession::finished, &loop,
                         [&](const Pixavon::FirmwareUpdate::UpdateResult& done) {
                             ok = done.ok();
                             loop.quit();
                         }, Qt::QueuedConnection);
        const int64_t before = s_live.load();
        s_peak.store(before);
        const auto start = std::chrono::steady_clock::now();
        updater.start();
        // The event loop runs while the worker writes: transfer completions are delivered here.
        loop.exec();
        updater.wait();
        result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.peakExtra = s_peak.load() - before;
        result.ok = ok;
    }
    result.ideal = idealOf(pixavon->requestLog(), pixavon->timing(), Demo::kPageSize);
    // PIXAVON_BENCH_TRACE names a file for the run's requests, one a line (kind, request, value,
    // length, bytes moved, the device's time at its end in ms), to see where the time went.
    if (const char* trace = std::getenv("PIXAVON_BENCH_TRACE")) {
        if (FILE* out = std::fopen(trace, "w")) {
            for (const auto& entry : pixavon->requestLog()) {
                const char* kind = entry.kind == SimulatedPixavon::LogEntry::Kind::Control ? "control"
                                   : entry.kind == SimulatedPixavon::LogEntry::Kind::BulkOut ? "out" : "in";
                std::fprintf(out, "%s %u %u %u %u %.3f\n", kind, entry.setup.bRequest, entry.setup.wValue, entry.length,
                             entry.transferred, entry.completedAt.count() / 1.0e6);
            }
            std::fclose(out);
        }
    }

    announcements.handles.clear();
    notifier->setDelegate(nullptr);
    notifier->release();
    bus->unplugAll();
    Sim::SimulatedBus::uninstall();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (const char* p = argc > 2 ? argv[2] : "1,2,4"; *p;) {
        sizes.push_back(std::atoi(p));
        while (*p && *p != ',')
            ++p;
        if (*p)
            ++p;
    }
    const std::vector<bool> verifications = {false, true};
    std::printf("Full update over the simulated Pixavon at USB full speed, medians of %d runs\n", runs);
    std::printf("%-5s %-7s %9s %9s %7s %9s %9s %7s %12s %12s\n", "size", "verify", "wall s", "ideal s", "ratio",
                "bulk s", "erase s", "ctrl", "package MB", "peak-pkg MB");
    bool allOk = true;
    for (int factor : sizes) {
        for (bool verify : verifications) {
            std::vector<double> walls, ideals, ratios, peaks;
            Result last;
            for (int run = 0; run < runs; ++run) {
                last = runUpdate(factor, verify);
                if (!last.ok) {
                    std::fprintf(stderr, "the update FAILED (size %dx, verification %s)\n", factor, verify ? "on" : "off");
                    allOk = false;
                    break;
                }
                walls.push_back(last.wall);
                ideals.push_back(last.ideal.total);
                ratios.push_back(last.wall / last.ideal.total);
                peaks.push_back((last.peakExtra - last.packageBytes) / 1.0e6);
            }
            if (walls.empty())
                continue;
            std::printf("%-5s %-7s %9.3f %9.3f %7.4f %9.3f %9.3f %7d %12.2f %12.2f\n",
                        (std::to_string(factor) + "x").c_str(), verify ? "on" : "off", median(walls), median(ideals),
                        median(ratios), last.ideal.bulk, last.ideal.erase, last.ideal.controls,
                        last.packageBytes / 1.0e6, median(peaks));
        }
    }
    std::printf("ratio: wall time / device-bound ideal (goal at most 1.02); peak-pkg: the engine's peak memory\n"
                "above the package size (goal at most 2 MB)\n");
    return allOk ? 0 : 1;
}
