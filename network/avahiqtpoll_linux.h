#pragma once

#include <avahi-common/watch.h>

// Avahi's main-loop interface over the Qt event loop of the thread that makes it: descriptors
// are watched with socket notifiers and timeouts run on timers, so an avahi-client connection
// needs no thread of its own. Callbacks run on that thread, from its event loop.
class AvahiQtPoll
{
public:
    AvahiQtPoll();
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    // For avahi_client_new; valid while this object lives.
    const AvahiPoll* poll() const { return &api; }

private:
    AvahiPoll api;
};
