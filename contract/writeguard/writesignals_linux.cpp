/*
 * Ends the program on a signal at once, or, while a device write runs, asks for a stop first. The
 * handler decides from the atomics alone and passes the first signal of a write as one byte
 * through a pipe to a watcher thread, which queues stopRequested() and then times the deadline
 * inside poll(). The constructor readies the pipe, the end function and the watcher before it
 * installs the handlers; the destructor goes the other way round, so a running handler finds these
 * in place.
 */
#include "writesignals.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Shared with the handler and the watcher: only lock-free atomics and plain values set before
// the handler is installed.
std::atomic<int> s_writing{0};
std::atomic<int> s_pending{0};
std::atomic<int> s_withPipe{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
WriteSignals::EndFunction s_end = nullptr;
int s_pipe[2] = {-1, -1};
std::atomic<WriteSignals*> s_instance{nullptr};
std::thread s_watcher;
struct sigaction s_previous[NSIG];

void onSignal(int signal)
{
    // write() may change errno, which the interrupted code may be about to read, so the paths that
    // resume that code put the old value back.
    const int savedErrno = errno;
    if (!s_writing) {
        s_end(signal, false);
        return;
    }
    int none = 0;
    // Succeeds only while nothing is pending. With SIGTERM first and SIGINT second, SIGTERM stays
    // pending, and SIGINT falls through to the end below, which still reports SIGTERM.
    if (s_pending.compare_exchange_strong(none, signal)) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        ssize_t written = ::write(s_pipe[1], &byte, 1);
        (void)written;
        errno = savedErrno;
        return;
    }
    if (signal == SIGPIPE) {
        errno = savedErrno;
        return;
    }
    s_end(s_pending, true);
}

long long nowMs()
{
    // The monotonic clock keeps a change of the system time from moving the deadline.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

std::vector<int> WriteSignals::handledSignals(bool withPipe)
{
    std::vector<int> list = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU};
    if (withPipe)
        list.push_back(SIGPIPE);
    return list;
}

WriteSignals::WriteSignals(EndFunction end, bool withPipe, QObject* parent, int deadlineMs)
    : QObject(parent), deadline(deadlineMs)
{
    // Claims the one slot for this object. Whoever fails here keeps installed false, so its
    // destructor leaves the real owner's handlers and pipe alone.
    WriteSignals* none = nullptr;
    if (!end || !s_instance.compare_exchange_strong(none, this))
        return;
    if (::pipe2(s_pipe, O_CLOEXEC) != 0) {
        s_instance = nullptr;
        return;
    }
    s_end = end;
    s_withPipe = withPipe ? 1 : 0;
    s_writing = 0;
    s_pending = 0;
    // The watcher: announces the first signal of a write and keeps its deadline, on a thread of
    // its own, so that neither waits for a busy event loop.
    s_watcher = std::thread([this] { watch(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const std::vector<int> list = handledSignals(withPipe);
    // A second signal waits until the handler of the first has returned.
    for (int signal : list)
        sigaddset(&action.sa_mask, signal);
    for (int signal : list)
        ::sigaction(signal, &action, &s_previous[signal]);
    installed = true;
}

WriteSignals::~WriteSignals()
{
    if (!installed)
        return;
    // The handlers go first, as a signal must not find the pipe closed. s_withPipe rebuilds the
    // list the constructor used, so only dispositions that were saved are put back.
    for (int signal : handledSignals(s_withPipe != 0))
        ::sigaction(signal, &s_previous[signal], nullptr);
    // A zero byte ends the watcher.
    const unsigned char stop = 0;
    ssize_t written = ::write(s_pipe[1], &stop, 1);
    (void)written;
    if (s_watcher.joinable())
        s_watcher.join();
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
    s_instance = nullptr;
}

WriteSignals* WriteSignals::instance() { return s_instance.load(); }

void WriteSignals::setWriting(bool writing) { s_writing = writing ? 1 : 0; }

bool WriteSignals::isWriting() { return s_writing != 0; }

int WriteSignals::pendingSignal() { return s_pending; }

void WriteSignals::endNow()
{
    const int signal = s_pending;
    if (signal != 0 && s_end)
        s_end(signal, false);
}

void WriteSignals::watch()
{
    QPointer<WriteSignals> self(this);
    long long endBy = -1;
    for (;;) {
        // Without a deadline poll() waits for ever. With endBy at 35000 and the clock at 12000 it
        // waits 23000 ms; a time already past is raised to 0, since a negative one would mean no
        // limit.
        int timeout = -1;
        if (endBy >= 0)
            timeout = static_cast<int>(std::max(0LL, endBy - nowMs()));
        pollfd entry{s_pipe[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            // No safe point within the deadline: end now, as a second signal would.
            if (s_writing && s_pending != 0)
                s_end(s_pending, true);
            endBy = -1;
            continue;
        }
        unsigned char byte = 0;
        if (::read(s_pipe[0], &byte, 1) != 1)
            continue;
        if (byte == 0)
            return;
        endBy = nowMs() + deadline;
        const int signal = byte;
        // Queued, so that the signal is emitted by the event loop of the object's own thread and
        // not on the watcher.
        QMetaObject::invokeMethod(
            this, [self, signal] {
                if (self)
                    emit self->stopRequested(signal);
            },
            Qt::QueuedConnection);
    }
}
