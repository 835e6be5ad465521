#pragma once
// The one time source for everything above the platform layer that waits: device open retries,
// mailbox polls, session and erase polling. Tests install a VirtualClock so that they need not
// wait in real time.

#include <chrono>

namespace OVD::USB {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    // Monotonic time since an arbitrary start.
    virtual Duration now() const = 0;
    virtual void sleep(Duration duration) = 0;

    // The process-wide clock: the installed one, or the real steady clock.
    static Clock& instance();
    // Installs a clock (null restores the real one) and returns the previous installed clock.
    // The clock must outlive its installation.
    static Clock* install(Clock* clock);

    static void sleepMs(unsigned int milliseconds)
    {
        instance().sleep(std::chrono::milliseconds(milliseconds));
    }

    // Installs a clock for the lifetime of the scope.
    class Override {
    public:
        explicit Override(Clock& clock) : previous(install(&clock)) {}
        ~Override() { install(previous); }
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        Clock* previous;
    };
};

} // namespace OVD::USB
