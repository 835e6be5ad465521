#pragma once
// Runs the simulated bus on the USB layer's clock, so that a test's virtual clock moves the
// simulated device's time too (erase progress, CPU start, transfer times).

#include "clock.h"
#include "simusbtypes.h"

namespace OVD::USB {

class ClockTimeSource final : public Sim::TimeSource {
public:
    Duration now() override { return Clock::instance().now(); }
    // Instant device steps take no time and are not waits.
    void sleep(Duration duration) override
    {
        if (duration.count() > 0)
            Clock::instance().sleep(duration);
    }
};

} // namespace OVD::USB
