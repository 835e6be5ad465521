/*
 * Runs the simulation on the machine's steady clock; zero or negative sleeps return at once
 * without waiting.
 */
#include "simusbtypes.h"

#include <thread>

namespace OVD::Sim {

TimeSource::Duration SteadyTimeSource::now()
{
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyTimeSource::sleep(Duration duration)
{
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

} // namespace OVD::Sim
