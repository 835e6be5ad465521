/*
 * Builds a simulated bus from a preset name and installs it as the environment variables ask.
 * prepareFromEnvironment() can start the slow createBus() early on a thread;
 * installFromEnvironment() joins that thread and uses its bus if the preset still matches, or
 * builds one itself. It then applies timing, serial number, saved state and control pipe before
 * installing the bus. Both sides meet in one Prepared record, whose mutex must not be held during
 * a join, because the maker needs it to store its result.
 */
#include "simulatorpresets.h"

#include "backgroundpriority.h"

#include "demofirmware.h"
#include "simulatorcontrolpipe.h"
#include "simulatorstate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace OVD::Sim {

namespace DF = OVD::Pixavon::DemoFirmware;

std::vector<std::string> SimulatorPresets::names()
{
    return {"older-realistic", "older", "current", "current-realistic", "two", "blank", "none", "not-accessible"};
}

SimulatedPixavon::Uuid SimulatorPresets::presetUuid(int index)
{
    SimulatedPixavon::Uuid uuid = {0x3C, 0x9A, 0x51, 0x07, 0x88, 0x12, 0x40, 0x2E,
                                   0x91, 0x5D, 0x6B, 0x0A, 0xC4, 0x73, 0x1F, 0xE2};
    // Byte 0 alone keeps indices 0 to 255 distinct, as the sum wraps at 8 bits. Index 1 gives 0x3D
    // in byte 0 and 0xE2 ^ 0x11 = 0xF3 in byte 15.
    uuid[0] = static_cast<uint8_t>(uuid[0] + index);
    uuid[15] = static_cast<uint8_t>(uuid[15] ^ (index * 0x11));
    return uuid;
}

std::shared_ptr<SimulatedPixavon> SimulatorPresets::makePixavon(Firmware firmware, const SimulatedPixavon::Uuid& uuid,
                                                                double timingScale)
{
    SimulatedPixavon::Config config;
    config.uuid = uuid;
    config.eeproms = {SimulatedPixavon::EepromGeometry{DF::kEepromSize, DF::kSectorSize, DF::kPageSize}};
    // At any scale the timing of USB full speed as a host controller schedules it (scale 0:
    // instant), so that a scale set later keeps it.
    config.timing = timingScale > 0 ? SimulatedPixavon::Timing::fullSpeed(timingScale) : SimulatedPixavon::Timing();
    std::vector<std::vector<uint8_t>> contents;
    // A blank device still has its EEPROM geometry in the config but gets no contents.
    if (firmware != Firmware::Blank) {
        const auto generation = firmware == Firmware::Older ? DF::Generation::Older : DF::Generation::Current;
        contents.push_back(DF::makeEeprom(generation, uuid));
    }
    return std::make_shared<SimulatedPixavon>(config, std::move(contents));
}

std::shared_ptr<SimulatedBus> SimulatorPresets::createBus(const std::string& preset, std::string* warning)
{
    auto bus = std::make_shared<SimulatedBus>();
    std::string name = preset;
    const std::vector<std::string> known = names();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
        // The caller may pass no warning string; the fallback to "older" happens either way.
        if (warning)
            *warning = "PIXAVON_SIMULATOR: unknown preset \"" + preset + "\"; using \"older\"";
        name = "older";
    }
    if (name == "older-realistic")
        bus->plug(makePixavon(Firmware::Older, presetUuid(0), 1.0));
    else if (name == "older")
        bus->plug(makePixavon(Firmware::Older, presetUuid(0), 0.0));
    else if (name == "current")
        bus->plug(makePixavon(Firmware::Current, presetUuid(0), 0.0));
    else if (name == "current-realistic")
        bus->plug(makePixavon(Firmware::Current, presetUuid(0), 1.0));
    else if (name == "two") {
        bus->plug(makePixavon(Firmware::Older, presetUuid(0), 0.0));
        bus->plug(makePixavon(Firmware::Older, presetUuid(1), 0.0));
    } else if (name == "blank") {
        bus->plug(makePixavon(Firmware::Blank, presetUuid(0), 0.0));
    } else if (name == "not-accessible") {
        auto pixavon = makePixavon(Firmware::Older, presetUuid(0), 0.0);
        // Set before plugging, so the device is never on the bus while still marked as open to the
        // user.
        pixavon->setHostMayOpen(false);
        bus->plug(pixavon);
    }
    // "none": the simulated bus with nothing plugged in (devices come through the control pipe).
    return bus;
}

namespace {

// The bus that prepareFromEnvironment makes ahead, for the preset it was made for.
struct Prepared {
    // Guards the fields below, which the maker thread, the installer and the exit handler share.
    std::mutex mutex;
    std::thread maker;
    // Never reset, so at most one maker is started per process.
    bool started = false;
    std::string preset;
    std::shared_ptr<SimulatedBus> bus;
    std::string warning;
};

Prepared& prepared()
{
    static Prepared* kept = new Prepared(); // never destroyed: the maker may outlive main's statics
    return *kept;
}

// UTF-8 to UTF-16; a byte that does not belong gives U+FFFD.
std::u16string utf16FromUtf8(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes, from the lead byte's high bits: 0xC3 gives 1, 0xE2
        // gives 2. A stray continuation byte or a lead of 0xF8 and above gives -1.
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
        char32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        // Also rejects a sequence cut off by the end of the text, which keeps the loop below
        // inside the string.
        bool good = extra >= 0 && i + extra < text.size();
        for (int k = 1; good && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next >> 6) == 0x2;
            // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        if (!good || code > 0x10FFFF) {
            out += u'\uFFFD';
            // Skips one byte only, so the next is tried as a lead byte of its own: C3 41 gives
            // U+FFFD and then "A".
            ++i;
            continue;
        }
        i += extra + 1;
        if (code >= 0x10000) {
            // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which
            // gives D83D DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

} // namespace

void SimulatorPresets::prepareFromEnvironment()
{
    const char* value = std::getenv("PIXAVON_SIMULATOR");
    if (!value || !*value || SimulatedBus::installed())
        return;
    Prepared& ahead = prepared();
    std::lock_guard<std::mutex> lock(ahead.mutex);
    if (ahead.started)
        return;
    ahead.started = true;
    ahead.preset = value;
    // The preset is copied into the thread, which builds the bus without the lock and takes it
    // just to store the result.
    ahead.maker = std::thread([preset = ahead.preset] {
        // The window's own threads come first while it starts; the install waits for the rest.
        runThisThreadInTheBackground();
        std::string warning;
        auto bus = createBus(preset, &warning);
        Prepared& made = prepared();
        std::lock_guard<std::mutex> relock(made.mutex);
        made.bus = std::move(bus);
        made.warning = warning;
    });
    // A program that ends before installing waits for the maker rather than leaving it running.
    std::atexit([] {
        Prepared& ahead = prepared();
        std::thread maker;
        {
            std::lock_guard<std::mutex> lock(ahead.mutex);
            // Moving the thread out under the lock lets either this handler or the installer join
            // it, not both. The lock is released before the join so that the maker can finish.
            maker = std::move(ahead.maker);
        }
        if (maker.joinable())
            maker.join();
    });
}

std::shared_ptr<SimulatedBus> SimulatorPresets::installFromEnvironment()
{
    static std::mutex mutex;
    // Serialises callers: a second one waits here and then finds the bus that the first installed.
    // Without the variable the result is null.
    std::lock_guard<std::mutex> lock(mutex);
    if (auto bus = SimulatedBus::installed())
        return bus;
    const char* value = std::getenv("PIXAVON_SIMULATOR");
    if (!value || !*value)
        return nullptr;
    std::string warning;
    std::shared_ptr<SimulatedBus> bus;
    {
        // What was made ahead for this very preset, once its maker is done.
        Prepared& ahead = prepared();
        std::thread maker;
        {
            std::lock_guard<std::mutex> aheadLock(ahead.mutex);
            maker = std::move(ahead.maker);
        }
        if (maker.joinable()) {
            // The maker runs at background priority, which no longer suits once this thread has to
            // wait for it.
            bringToTheForeground(maker);
            maker.join();
        }
        std::lock_guard<std::mutex> aheadLock(ahead.mutex);
        // The variable may have changed since the bus was prepared. The warning is taken along
        // with the bus, so it describes the preset in use; a bus that does not match is dropped
        // below.
        if (ahead.bus && ahead.preset == value) {
            bus = std::move(ahead.bus);
            warning = ahead.warning;
        }
        ahead.bus.reset();
    }
    if (!bus)
        bus = createBus(value, &warning);
    if (!warning.empty())
        std::fprintf(stderr, "%s\n", warning.c_str());

    std::vector<std::shared_ptr<SimulatedPixavon>> pixavons;
    // Keeps the bus's order, which decides the "first device" for the serial number and the
    // numbering on the control pipe.
    for (const auto& device : bus->devices()) {
        if (auto pixavon = std::dynamic_pointer_cast<SimulatedPixavon>(device))
            pixavons.push_back(pixavon);
    }
    // Optional: every device's timing scale (0 instant, 1 full speed).
    double scale = -1.0;
    if (const char* timing = std::getenv("PIXAVON_SIMULATOR_TIMING"); timing && *timing) {
        char* end = nullptr;
        scale = std::strtod(timing, &end);
        // A non-zero *end means text was left over, so "1x" is refused, as is a negative number.
        // The scale of -1 stands for "not given" and leaves each device the timing of its preset.
        if (*end || scale < 0.0) {
            std::fprintf(stderr, "PIXAVON_SIMULATOR_TIMING: \"%s\" is not a scale; ignored\n", timing);
            scale = -1.0;
        }
    }
    for (const auto& pixavon : pixavons) {
        if (scale >= 0.0)
            pixavon->setTimingScale(scale);
    }
    // Optional: the serial-number string the first device reports, whatever it holds.
    if (const char* serial = std::getenv("PIXAVON_SIMULATOR_SERIAL"); serial && *serial && !pixavons.empty())
        pixavons.front()->setSerialNumber(utf16FromUtf8(serial));
    // Optional: EEPROMs kept in files between processes.
    if (const char* folder = std::getenv("PIXAVON_SIMULATOR_STATE"); folder && *folder) {
        for (const auto& pixavon : pixavons) {
            std::string error;
            // A failed load is only reported; the device stays in use.
            if (!SimulatorState::load(*pixavon, folder, &error))
                std::fprintf(stderr, "PIXAVON_SIMULATOR_STATE: %s\n", error.c_str());
        }
        // Static because the exit handler captures nothing. They are constructed before
        // std::atexit() is called, so the handler runs before they are destroyed; registering it
        // first would reverse that.
        static std::string stateFolder;
        static std::vector<std::shared_ptr<SimulatedPixavon>> kept;
        stateFolder = folder;
        kept = pixavons;
        std::atexit([] {
            // A folder that has gone meanwhile wants nothing kept.
            struct stat info {};
            if (stat(stateFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return;
            for (const auto& pixavon : kept) {
                std::string error;
                if (!SimulatorState::save(*pixavon, stateFolder, &error))
                    std::fprintf(stderr, "PIXAVON_SIMULATOR_STATE: %s\n", error.c_str());
            }
        });
    }
    // Optional: plugging and unplugging on command from another process.
    if (const char* pipe = std::getenv("PIXAVON_SIMULATOR_CONTROL"); pipe && *pipe) {
        // Devices created later through the pipe run at the given scale, or else at the first
        // device's. With the preset "none" and no scale given, that is 0, instant.
        const double controlScale = scale >= 0.0 ? scale : (pixavons.empty() ? 0.0 : pixavons.front()->timing().scale);
        SimulatorControlPipe::start(bus, pixavons, pipe, controlScale);
    }
    // Comes after timing, serial number and saved state, so code that finds the bus through
    // installed() sees devices already set up.
    SimulatedBus::install(bus);
    return bus;
}

} // namespace OVD::Sim
