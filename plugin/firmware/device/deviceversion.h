#pragma once
// Reads the version of a device's firmware parts: from the running processor through the
// mailbox, or from the part's image in EEPROM when the processor cannot answer. Values are
// cached until reset().

#include "firmwarepart.h"
#include "pixavonxmegausbdevice.h"
#include "xmegaeepromaccess.h"

#include <cstdint>
#include <string>

namespace OVD::Pixavon::FirmwareUpdate {

class DeviceVersion {
public:
    enum Type { Release = 0, FPGA = 1, CPU = 2 };

    // Mailbox selectors of the version request.
    enum Request : uint32_t { CpuHigh = 1, CpuLow = 2, FpgaVersion = 3, ReleaseVersion = 4 };
    static constexpr uint32_t kScanWindow = 64 * 1024;
    static constexpr uint32_t kScanStep = 32 * 1024;

    explicit DeviceVersion(OVD::USB::PixavonXmegaUSBDevice& device);

    bool get(Type type, uint32_t& value);
    bool get(Type type, std::string& out);
    void reset();

    const FirmwarePart* getFirmwarePartForType(Type type);

    bool getReleaseVersionFromCPU(uint32_t& value);
    bool getFPGAVersionFromCPU(uint32_t& value);
    bool getCPUVersionFromCPU(uint32_t& value);
    bool getReleaseVersionFromCPUVersion(uint32_t& value);
    bool getReleaseVersionFromConstants(const FirmwarePart& part, uint32_t& value);
    bool getHeaderVersionFromEEPROM(const FirmwarePart& part, uint32_t& value);
    bool getEmbeddedChecksumFromEEPROM(const FirmwarePart& part, uint32_t& value);

    static std::string formatRelease(uint32_t value);
    static std::string formatHex(uint32_t value, int digits);

private:
    bool read(Type type, uint32_t& value);
    bool cpuCanAnswer();
    bool askCPU(uint32_t request, uint32_t& value);
    bool readEepromBlock(const FirmwarePart& part, uint8_t* out, uint32_t length);

    OVD::USB::PixavonXmegaUSBDevice& device;
    XmegaEepromAccess eepromAccess;
    uint32_t values[3] = {0, 0, 0};
    bool valid[3] = {false, false, false};
};

} // namespace OVD::Pixavon::FirmwareUpdate
