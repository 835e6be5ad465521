#pragma once
// Keeps simulated Pixavons' EEPROMs in files between processes, as a real device keeps its
// flash: one file per device UUID and EEPROM in a folder (PIXAVON_SIMULATOR_STATE). A process
// that starts finds what the last one left; a process that ends normally leaves what it wrote.

#include "simulatedpixavon.h"

#include <memory>
#include <string>
#include <vector>

namespace OVD::Sim {

class SimulatorState {
public:
    // <folder>/<uuid as 32 hexadecimal digits>.eeprom<n>
    static std::string fileFor(const std::string& folder, const SimulatedPixavon::Uuid& uuid, int eeprom);
    // Lays each saved EEPROM of the device into it; EEPROMs without a file (or with a file of
    // the wrong size) keep their contents. False when a file exists but cannot be used.
    static bool load(SimulatedPixavon& device, const std::string& folder, std::string* error = nullptr);
    // Writes every EEPROM of the device (a temporary file renamed into place).
    static bool save(const SimulatedPixavon& device, const std::string& folder, std::string* error = nullptr);
};

} // namespace OVD::Sim
