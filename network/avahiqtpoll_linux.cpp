/*
 * Fills Avahi's poll table with functions built on Qt: a watch becomes a read and a write notifier
 * on one descriptor, a timeout a single-shot timer. Avahi keeps the pointers that the new
 * functions return and hands them back to update and free. Since a free can come from inside a
 * callback, the structs are deleted at once but their Qt objects only later, from the event loop.
 */
#include "avahiqtpoll_linux.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

// The poll interface's own types, defined here for it.
struct AvahiWatch
{
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    // The event dispatched last, which is what watch_get_events answers, not the events being
    // waited for.
    AvahiWatchEvent lastEvents = AvahiWatchEvent(0);
    int fd = -1;
};

struct AvahiTimeout
{
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace {
void dispatch(AvahiWatch* w, AvahiWatchEvent event)
{
    w->lastEvents = event;
    w->callback(w, w->fd, event, w->userdata);
    // w may be gone now (freed from inside the callback): nothing after this touches it.
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent event)
{
    w->reader->setEnabled(event & AVAHI_WATCH_IN);
    w->writer->setEnabled(event & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata)
{
    auto* w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    w->reader = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->writer = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(w->reader, &QSocketNotifier::activated, [w] { dispatch(w, AVAHI_WATCH_IN); });
    QObject::connect(w->writer, &QSocketNotifier::activated, [w] { dispatch(w, AVAHI_WATCH_OUT); });
    // Notifiers start out enabled, so this silences the one not asked for; a write notifier left
    // on would fire whenever the socket has room.
    watchUpdate(w, event);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w)
{
    return w->lastEvents;
}

void watchFree(AvahiWatch* w)
{
    // Possibly from inside one of its notifiers' slots: the notifiers go later, silenced now.
    w->reader->setEnabled(false);
    w->writer->setEnabled(false);
    // Drops the lambdas that hold w, which is deleted below while the notifiers live on a little.
    w->reader->disconnect();
    w->writer->disconnect();
    w->reader->deleteLater();
    w->writer->deleteLater();
    delete w;
}

void timeoutUpdate(AvahiTimeout* t, const timeval* tv)
{
    // A null time disarms the timeout but keeps its timer, so a later update can start it again.
    if (!tv) {
        t->timer->stop();
        return;
    }
    timeval now {};
    gettimeofday(&now, nullptr);
    // The deadline is absolute wall-clock time. With tv at 10 s 200000 us and now at 9 s 900000 us
    // this gives 1000 - 700 = 300 ms.
    const long long ms = (tv->tv_sec - now.tv_sec) * 1000LL + (tv->tv_usec - now.tv_usec) / 1000;
    // A deadline already past becomes 0 and fires on the next pass of the event loop; the upper
    // bound of one day keeps the value within int.
    t->timer->start(int(qBound(0LL, ms, 24LL * 3600 * 1000)));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const timeval* tv, AvahiTimeoutCallback callback, void* userdata)
{
    auto* t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer;
    t->timer->setSingleShot(true);
    t->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(t->timer, &QTimer::timeout, [t] { t->callback(t, t->userdata); });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout* t)
{
    t->timer->stop();
    t->timer->disconnect();
    t->timer->deleteLater();
    delete t;
}
} // namespace

AvahiQtPoll::AvahiQtPoll()
{
    api.userdata = this;
    api.watch_new = watchNew;
    api.watch_update = watchUpdate;
    api.watch_get_events = watchGetEvents;
    api.watch_free = watchFree;
    api.timeout_new = timeoutNew;
    api.timeout_update = timeoutUpdate;
    api.timeout_free = timeoutFree;
}
