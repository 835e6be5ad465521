#pragma once
// Why an update run failed, as far as the engine can tell. The texts both frontends show for
// each reason are in updateresult.h.

namespace OVD::Pixavon::FirmwareUpdate {

enum class UpdateFailure {
    None,
    Unplugged,         // the device left the bus during the run
    NotResponding,     // a request failed or timed out while the device was still attached
    PackageDamaged,    // no package, or one that fails its reader's checks
    ImageRefused,      // an image does not fit its part (size, place, checksum, marker)
    Cancelled,         // stopped on request, at a safe point
    VerifyFailed,      // what was read back differs from what was written
    DeviceBusy,        // the device is in an EEPROM session it does not end: replug it
    CopyNotKept,       // the device's own data could not be saved on this computer first
    KeptDataDiffers,   // a copy of the device's own data waits on this computer, and the device's
                       // sector holds what no interrupted update leaves: the user decides
    KeptCopyUnusable,  // a copy of the device's own data waits on this computer but is damaged
                       // (or not for this device): the user has it set aside
    InUse,             // another program (or flow) is updating the device: its lock is taken
    DataNotRestored,   // the device's own data kept on this computer could not be written back
};

} // namespace OVD::Pixavon::FirmwareUpdate
