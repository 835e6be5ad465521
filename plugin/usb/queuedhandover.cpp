#include "queuedhandover.h"

namespace OVD::USB {

std::recursive_mutex& queuedCallHandOver()
{
    // Never destroyed: calls may still be dropped while the process ends.
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

} // namespace OVD::USB
