/*
 * Hands out a static steady clock until another one is installed through an atomic pointer, which
 * each lookup reads afresh.
 */
#include "clock.h"

#include <atomic>
#include <thread>

namespace OVD::USB {

namespace {

class SteadyClock final : public Clock {
public:
    Duration now() const override
    {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void sleep(Duration duration) override
    {
        if (duration.count() > 0)
            std::this_thread::sleep_for(duration);
    }
};

SteadyClock s_steadyClock;
std::atomic<Clock*> s_installedClock{nullptr};

} // namespace

Clock& Clock::instance()
{
    Clock* clock = s_installedClock.load(std::memory_order_acquire);
    return clock ? *clock : s_steadyClock;
}

Clock* Clock::install(Clock* clock)
{
    // Pairs with the acquire load in instance(): a thread that sees the new pointer also sees the
    // clock's construction.
    return s_installedClock.exchange(clock, std::memory_order_acq_rel);
}

} // namespace OVD::USB
