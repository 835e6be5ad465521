#pragma once
// pixavonctl's exit statuses; documented in its help and man page, relied on by scripts.

namespace Pixavonctl {

enum ExitStatus : int {
    Done = 0,
    UpdateFailed = 1,   // also not confirmed; a stop by a signal ends as the signal asks
    UsageError = 2,
    NoSuchDevice = 3,
    NotAccessible = 4,
    PackageProblem = 5, // missing or damaged
    DeviceBusy = 6,     // an update already running for it, in this or another process
};

} // namespace Pixavonctl
