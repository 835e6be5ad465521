/*
 * Turns text lines from a named pipe into plug and unplug calls on a bus. start() fills a
 * Controller and, if the path is a FIFO, hands it to a detached thread that alone uses it from
 * then on, so its device list needs no lock. The thread reopens the pipe after each writer leaves
 * and ends once an open fails.
 */
#include "simulatorcontrolpipe.h"

#include "simulatorpresets.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace OVD::Sim {

namespace {

struct Controller {
    std::shared_ptr<SimulatedBus> bus;
    std::vector<std::shared_ptr<SimulatedPixavon>> devices;
    double timingScale = 0.0;

    std::shared_ptr<SimulatedPixavon> device(int index)
    {
        if (index < 0 || index > 255)
            return nullptr;
        // Fills every gap up to index, so that a device's position stays equal to its preset UUID
        // number: with two devices, index 4 creates devices 2, 3 and 4. The limit of 255 above
        // bounds this growth.
        while (static_cast<int>(devices.size()) <= index) {
            const int next = static_cast<int>(devices.size());
            devices.push_back(SimulatorPresets::makePixavon(SimulatorPresets::Firmware::Older,
                                                            SimulatorPresets::presetUuid(next), timingScale));
        }
        return devices[static_cast<size_t>(index)];
    }

    void run(const std::string& line)
    {
        std::istringstream words(line);
        std::string command;
        // Stays -1 when no number follows the command; device() then returns null and the line is
        // reported as unknown.
        int index = -1;
        words >> command >> index;
        if (command.empty())
            return;
        const std::shared_ptr<SimulatedPixavon> target = device(index);
        if (command == "plug" && target) {
            // Plugging a device that is already attached does nothing and prints nothing.
            if (!bus->attachmentOf(target))
                bus->plug(target);
        } else if (command == "unplug" && target) {
            bus->unplug(target);
        } else {
            std::fprintf(stderr, "PIXAVON_SIMULATOR_CONTROL: unknown command \"%s\"\n", line.c_str());
        }
    }
};

} // namespace

void SimulatorControlPipe::start(const std::shared_ptr<SimulatedBus>& bus, std::vector<std::shared_ptr<SimulatedPixavon>> devices,
                             const std::string& pipePath, double timingScale)
{
    auto controller = std::make_shared<Controller>();
    controller->bus = bus;
    controller->devices = std::move(devices);
    controller->timingScale = timingScale;
    struct stat info {};
    if (stat(pipePath.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        std::fprintf(stderr, "PIXAVON_SIMULATOR_CONTROL: %s is not a named pipe\n", pipePath.c_str());
        return;
    }
    // The thread shares ownership of the Controller, which keeps the bus and devices alive after
    // start() returns.
    std::thread([controller, pipePath] {
        for (;;) {
            // Opening a named pipe waits for a writer; its end of file is that writer leaving.
            std::ifstream pipe(pipePath);
            if (!pipe) {
                struct stat gone {};
                if (stat(pipePath.c_str(), &gone) == 0) // a pipe removed meanwhile says nothing
                    std::fprintf(stderr, "PIXAVON_SIMULATOR_CONTROL: cannot read %s\n", pipePath.c_str());
                return;
            }
            std::string line;
            while (std::getline(pipe, line))
                controller->run(line);
        }
    }).detach();
}

} // namespace OVD::Sim
