#pragma once

// Keeps the operating system from throttling the process while it lives. Linux has no such
// throttling, so the guard holds nothing and does nothing.
class DisableAppNapInScope
{
public:
    DisableAppNapInScope();
    ~DisableAppNapInScope();
    DisableAppNapInScope(const DisableAppNapInScope&) = delete;
    DisableAppNapInScope& operator=(const DisableAppNapInScope&) = delete;

    // Whether the system offers the activity interface; never on Linux.
    static bool hasAppNap();
};
