#pragma once
// A clock whose time moves only when someone sleeps on it (or a test advances it). Sleeping
// returns at once. It records every sleep, so tests can check how often and how long code waited.
// It starts at the real clock's present time, so that installing it does not move time back
// for anything that already keeps time by the layer's clock.

#include "clock.h"

#include <mutex>
#include <vector>

namespace OVD::USB {

class VirtualClock final : public Clock {
public:
    VirtualClock();
    Duration now() const override;
    void sleep(Duration duration) override;

    void advance(Duration duration);
    // Sleeps recorded since construction or the last clearSleeps().
    std::vector<Duration> sleeps() const;
    int sleepCount() const;
    void clearSleeps();

private:
    mutable std::mutex mutex;
    Duration time;
    std::vector<Duration> recorded;
};

} // namespace OVD::USB
