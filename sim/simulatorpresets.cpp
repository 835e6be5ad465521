#include "simulatorpresets.h"

#include "demofirmware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace OVD::Sim {

namespace DF = OVD::Pixavon::DemoFirmware;

std::vector<std::string> SimulatorPresets::names()
{
    return {"older-realistic", "older", "current", "current-realistic", "two", "blank"};
}

SimulatedPixavon::Uuid SimulatorPresets::presetUuid(int index)
{
    SimulatedPixavon::Uuid uuid = {0x3C, 0x9A, 0x51, 0x07, 0x88, 0x12, 0x40, 0x2E,
                                   0x91, 0x5D, 0x6B, 0x0A, 0xC4, 0x73, 0x1F, 0xE2};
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
    config.timing.scale = timingScale;
    auto device = std::make_shared<SimulatedPixavon>(config);
    if (firmware != Firmware::Blank) {
        const auto generation = firmware == Firmware::Older ? DF::Generation::Older : DF::Generation::Current;
        device->setEepromContents(0, DF::makeEeprom(generation, uuid));
    }
    return device;
}

std::shared_ptr<SimulatedBus> SimulatorPresets::createBus(const std::string& preset, std::string* warning)
{
    auto bus = std::make_shared<SimulatedBus>();
    std::string name = preset;
    const std::vector<std::string> known = names();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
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
    } else if (name == "blank")
        bus->plug(makePixavon(Firmware::Blank, presetUuid(0), 0.0));
    return bus;
}

std::shared_ptr<SimulatedBus> SimulatorPresets::installFromEnvironment()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto bus = SimulatedBus::installed())
        return bus;
    const char* value = std::getenv("PIXAVON_SIMULATOR");
    if (!value || !*value)
        return nullptr;
    std::string warning;
    auto bus = createBus(value, &warning);
    if (!warning.empty())
        std::fprintf(stderr, "%s\n", warning.c_str());
    SimulatedBus::install(bus);
    return bus;
}

} // namespace OVD::Sim
