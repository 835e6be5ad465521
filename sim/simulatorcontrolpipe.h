#pragma once
// Plugs and unplugs simulated devices at run time on command from another process, through a
// named pipe (PIXAVON_SIMULATOR_CONTROL): one command per line,
//   plug N      plugs the preset's Nth device (0-based) back in; a number past the preset's
//               devices plugs a new Pixavon on older firmware with the Nth preset UUID
//   unplug N    unplugs the Nth device
// Unknown lines are ignored with a message on standard error. The pipe is read on a thread of
// its own for the life of the process; writers may come and go.

#include "simulatedbus.h"
#include "simulatedpixavon.h"

#include <memory>
#include <string>
#include <vector>

namespace OVD::Sim {

class SimulatorControlPipe {
public:
    static void start(const std::shared_ptr<SimulatedBus>& bus, std::vector<std::shared_ptr<SimulatedPixavon>> devices,
                      const std::string& pipePath, double timingScale);
};

} // namespace OVD::Sim
