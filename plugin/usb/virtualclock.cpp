/*
 * Keeps a time that moves only when sleep() or advance() adds to it, so that waiting costs no real
 * time. Requested sleeps are recorded for inspection, and one mutex guards both the time and the
 * record.
 */
#include "virtualclock.h"

namespace OVD::USB {

VirtualClock::VirtualClock()
    : time(std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()))
{
}

Clock::Duration VirtualClock::now() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return time;
}

void VirtualClock::sleep(Duration duration)
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(duration);
    // A zero or negative sleep is recorded too but leaves the time as it was; advance() applies
    // its duration unchecked.
    if (duration.count() > 0)
        time += duration;
}

void VirtualClock::advance(Duration duration)
{
    std::lock_guard<std::mutex> lock(mutex);
    time += duration;
}

std::vector<Clock::Duration> VirtualClock::sleeps() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

int VirtualClock::sleepCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(recorded.size());
}

void VirtualClock::clearSleeps()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

} // namespace OVD::USB
