#pragma once

// Keeps the operating system from getting in the way of the process while it lives.
//
// `Responsive` (held by main for the whole run): the system must not throttle the process.
// Linux has no such throttling, so this kind holds nothing.
//
// `DeviceWrite` (held while a device is being written): the machine must not sleep, shut down
// or go idle underneath the write. On Linux this is a systemd-logind inhibitor lock
// ("sleep:shutdown:idle", mode "block") taken over the system bus and released when the guard
// ends. Where logind is not there (no system bus, no login manager) the guard holds nothing and
// says nothing.
class DisableAppNapInScope
{
public:
    enum Activity { Responsive, DeviceWrite };

    explicit DisableAppNapInScope(Activity activity = Responsive);
    ~DisableAppNapInScope();
    DisableAppNapInScope(const DisableAppNapInScope&) = delete;
    DisableAppNapInScope& operator=(const DisableAppNapInScope&) = delete;

    // Whether a system lock is held by this guard.
    bool holdsLock() const { return lockFd >= 0; }

    // Whether the system offers the activity interface; never on Linux.
    static bool hasAppNap();

private:
    int lockFd = -1;
};
