#pragma once
// How an update session ended: one value that travels with the end of the call, with the
// reason and, for some reasons, a detail (who holds the device, why the kept data did not go
// back). The texts for each reason come from one table, shown by the window (translated, in
// the context "CommonDialog") and by pixavonctl.

#include "updatefailure.h"

#include <string>

namespace OVD::Pixavon::FirmwareUpdate {

struct UpdateResult {
    UpdateFailure reason = UpdateFailure::None;
    // InUse: the holder ("pixavonctl (process 1234)"). DataNotRestored: the reason the write-back
    // failed, as a reason's text.
    std::string detail;
    // The device's own data kept on this computer was written back before anything else.
    bool keptDataWrittenBack = false;
    // Nothing was written to the device (refused before the first write).
    bool untouched = false;

    bool ok() const { return reason == UpdateFailure::None; }
    static UpdateResult failure(UpdateFailure reason, std::string detail = std::string())
    {
        UpdateResult result;
        result.reason = reason;
        result.detail = std::move(detail);
        return result;
    }
};

struct UpdateReasonText {
    UpdateFailure reason;
    const char* key;    // a short machine-readable name ("unplugged"), for --json
    const char* text;   // what happened, one sentence; "%1" stands for the detail where given
    const char* advice; // what to do next, one sentence; empty when there is nothing to do
    // Running the same update again would fail the same way (the package, not the moment, is
    // at fault): the update is not offered again until that changes.
    bool repeats;
};

// The row for a reason (None has one too: the update worked).
const UpdateReasonText& ReasonText(UpdateFailure reason);
// The sentence with its detail put in: "The Pixavon is being updated by pixavonctl (process 1)."
std::string ResultText(const UpdateResult& result);

} // namespace OVD::Pixavon::FirmwareUpdate
