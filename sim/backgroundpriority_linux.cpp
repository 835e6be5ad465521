#include "backgroundpriority.h"

#include <pthread.h>
#include <sched.h>

namespace OVD::Sim {

void runThisThreadInTheBackground()
{
    sched_param none {};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
}

void bringToTheForeground(std::thread& thread)
{
    // Allowed without privileges: the thread's nice value is unchanged.
    sched_param none {};
    if (thread.joinable())
        pthread_setschedparam(thread.native_handle(), SCHED_OTHER, &none);
}

} // namespace OVD::Sim
