#pragma once
// Ready-made simulated setups, selected by name (the PIXAVON_SIMULATOR environment variable):
//   older-realistic  one Pixavon on release 1.1 with full-speed timing (the demo)
//   older            the same, instant
//   current          one Pixavon already on release 1.2, instant
//   current-realistic the same with full-speed timing
//   two              two Pixavons on release 1.1, instant
//   blank            one Pixavon whose EEPROM is erased (its CPU does not start), instant
//   not-accessible   one Pixavon on release 1.1 that this user may not open (no udev rule)
//   none             no Pixavon (the bus is simulated; devices may come through the control pipe)
// An unknown name gives "older" and a warning.
//
// Further variables, read with the preset:
//   PIXAVON_SIMULATOR_TIMING   a timing scale for every device (0 instant, 1 full speed)
//   PIXAVON_SIMULATOR_STATE    a folder that keeps the devices' EEPROMs between processes
//                              (simulatorstate.h)
//   PIXAVON_SIMULATOR_CONTROL  a named pipe for plugging and unplugging (simulatorcontrolpipe.h)
//   PIXAVON_SIMULATOR_SERIAL   the serial-number string (UTF-8) the first device reports instead
//                              of the one made from its UUID

#include "simulatedbus.h"
#include "simulatedpixavon.h"

#include <memory>
#include <string>
#include <vector>

namespace OVD::Sim {

class SimulatorPresets {
public:
    enum class Firmware { Blank, Older, Current };

    static std::vector<std::string> names();
    // A bus with the preset's devices plugged in. warning (if given) is set for unknown names.
    static std::shared_ptr<SimulatedBus> createBus(const std::string& preset, std::string* warning = nullptr);
    // One Pixavon with the firmware laid into its EEPROM.
    static std::shared_ptr<SimulatedPixavon> makePixavon(Firmware firmware, const SimulatedPixavon::Uuid& uuid,
                                                         double timingScale);
    // The UUID of the nth preset device (0-based), stable across runs.
    static SimulatedPixavon::Uuid presetUuid(int index);

    // When PIXAVON_SIMULATOR is set and not empty and no bus is installed, installs the preset's
    // bus (printing the warning for an unknown name to standard error). Returns the installed bus.
    static std::shared_ptr<SimulatedBus> installFromEnvironment();
    // Starts making the preset's bus for installFromEnvironment on a thread of its own (its
    // devices' EEPROMs take a while to lay out), so that the install only has to wait for what
    // is left of it. Does nothing without the variable, once a bus is installed, or when called
    // again.
    static void prepareFromEnvironment();
};

} // namespace OVD::Sim
