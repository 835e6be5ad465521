#pragma once
// Work that must not slow the program's own threads down (the demo's devices made while the
// window starts) runs at the lowest priority, getting a processor only when nothing else wants
// one, until a thread that waits for it puts it back at the normal priority.

#include <thread>

namespace OVD::Sim {

// Lowers the calling thread's scheduling priority; best effort.
void runThisThreadInTheBackground();
// Puts a thread lowered that way back at the normal priority (before waiting for it, so that
// the wait does not last as long as the machine stays busy); best effort.
void bringToTheForeground(std::thread& thread);

} // namespace OVD::Sim
