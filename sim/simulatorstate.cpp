/*
 * Reads and writes the EEPROM images of a simulated device as raw files, with fileFor giving load
 * and save the same path for an EEPROM. load passes over a bad file, goes on with the next EEPROM
 * and reports failure at the end, while save stops at its first failure.
 */
#include "simulatorstate.h"

#include <cstdio>
#include <fstream>

namespace OVD::Sim {

// Each byte gives two lowercase digits, high half first: 0x0A becomes "0a", so leading zeros stay.
std::string SimulatorState::fileFor(const std::string& folder, const SimulatedPixavon::Uuid& uuid, int eeprom)
{
    static const char digits[] = "0123456789abcdef";
    std::string name;
    for (uint8_t byte : uuid) {
        name += digits[byte >> 4];
        name += digits[byte & 0x0F];
    }
    return folder + "/" + name + ".eeprom" + std::to_string(eeprom);
}

bool SimulatorState::load(SimulatedPixavon& device, const std::string& folder, std::string* error)
{
    bool ok = true;
    for (int eeprom = 0; eeprom < device.eepromCount(); ++eeprom) {
        const std::string path = fileFor(folder, device.uuid(), eeprom);
        // Opening at the end makes tellg give the file's size.
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        if (!file)
            continue; // nothing saved yet
        const std::streamoff size = file.tellg();
        const uint64_t expected = device.eepromGeometry(eeprom).size;
        std::vector<uint8_t> bytes;
        bool read = false;
        // tellg gives -1 on failure, so the sign is tested before the cast to unsigned.
        if (size >= 0 && static_cast<uint64_t>(size) == expected) {
            bytes.resize(static_cast<size_t>(expected));
            file.seekg(0);
            read = static_cast<bool>(file.read(reinterpret_cast<char*>(bytes.data()), size));
        }
        if (!read || !device.setEepromContents(eeprom, std::move(bytes))) {
            if (error)
                *error = path + ": not an EEPROM image of this device";
            ok = false;
        }
    }
    return ok;
}

bool SimulatorState::save(const SimulatedPixavon& device, const std::string& folder, std::string* error)
{
    for (int eeprom = 0; eeprom < device.eepromCount(); ++eeprom) {
        const std::string path = fileFor(folder, device.uuid(), eeprom);
        const std::string temporary = path + ".new";
        const std::vector<uint8_t> bytes = device.eepromContents(eeprom);
        {
            // The inner block closes the stream before the rename below.
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!file) {
                if (error)
                    *error = temporary + ": cannot be written";
                return false;
            }
        }
        // Until this rename the old image stays under its final name. Images already renamed for
        // earlier EEPROMs stay if a later one fails.
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            if (error)
                *error = path + ": cannot be replaced";
            std::remove(temporary.c_str());
            return false;
        }
    }
    return true;
}

} // namespace OVD::Sim
