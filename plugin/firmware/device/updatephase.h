#pragma once
// The steps of writing one firmware part, as an update reports them beside its progress
// fraction: erasing, writing, reading back, stamping the constants area.

namespace OVD::Pixavon::FirmwareUpdate {

enum class UpdatePhase { Erase, Write, Verify, Stamp };

// "erase", "write", "verify", "stamp".
inline const char* UpdatePhaseName(UpdatePhase phase)
{
    switch (phase) {
    case UpdatePhase::Erase:
        return "erase";
    case UpdatePhase::Write:
        return "write";
    case UpdatePhase::Verify:
        return "verify";
    case UpdatePhase::Stamp:
        return "stamp";
    }
    return "";
}

} // namespace OVD::Pixavon::FirmwareUpdate
