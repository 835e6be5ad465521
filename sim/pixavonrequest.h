#pragma once
// The vendor requests the simulated Pixavon answers (bRequest values). The simulator keeps its
// own list of codes, written from the device's side and independent of the host code it checks
// (plugin/usb): a wrong code on the host shows up as a request the device refuses.

#include <cstdint>

namespace OVD::Sim {

enum class PixavonRequest : uint8_t {
    // To the device (bmRequestType 0xC0), in both modes.
    ReadUuid = 16,

    // To the interface, in both modes.
    BootloaderId = 0,
    BootloaderFlag = 16,
    ChecksumStatus = 17,
    Reboot = 18,

    // To the interface, the boot loader only: identity and application flash.
    WriteIdentity = 1,
    WriteUuid = 2,
    FlashInfo = 3,
    EraseFlash = 4,
    WriteFlashBlock = 5,
    ReadFlashBlock = 6,

    // To the interface, the application only: EEPROM sessions and transfers.
    EepromStatus = 48,
    BeginSession = 49,
    EndSession = 50,
    EepromCount = 51,
    SelectEeprom = 52,
    EepromInformation = 53,
    FullErase = 54,
    SectorErase = 55,
    EraseProgress = 56,
    StartWrite = 57,
    StartRead = 58,
    FinishRead = 59,

    // To the interface, the application only: the register window.
    SelectRegisterPage = 80,
    WriteRegisters = 82,
    ReadRegisters = 83,
};

constexpr uint8_t code(PixavonRequest request) { return static_cast<uint8_t>(request); }

} // namespace OVD::Sim
