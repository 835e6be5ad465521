// Deliberate races of the kinds the thread-sanitizer gate must report, one per mode, and the
// same shapes done right ("clean"), which must stay silent:
//   counter          two threads count in one int without a lock
//   thread-member    a QThread's run() writes a member that the starting thread reads meanwhile
//   object-too-early an object deleted while a QThread still reads it
//   condition-too-early  an object with a QWaitCondition destroyed while a thread waits on it
//   question-pool    a job of the launcher's question pool writes what the posting thread writes
//   handed-over-call a call handed to the main thread (as USB completions and the update worker's
//                    reports are) writes what its posting thread writes after the post
//   dropped-call     a handed-over call is dropped undelivered (its receiver went) and its
//                    capture's destructor writes what another thread writes meanwhile
//   preloader        a plug-in's static initialiser, run on the shell's preloader thread, writes
//                    what the main thread writes before it waits for the preloader
//   inhibitor        a logind inhibitor guard made on one thread and looked at on another
//   clean            all of the above with a lock, a wait, a wake and a join
#include "disableappnapinscope.h"
#include "pluginpreloader.h"
#include "questionpool.h"
#include "queuedhandover.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

int counter = 0;

void raceCounter(bool locked)
{
    std::mutex lock;
    auto count = [&] {
        for (int i = 0; i < 10000; ++i) {
            if (locked) {
                std::lock_guard<std::mutex> guard(lock);
                ++counter;
            } else {
                ++counter;
            }
        }
    };
    std::thread a(count), b(count);
    a.join();
    b.join();
}

// QThread::wait() learns of the thread's end through Qt's QMutex, which the sanitizer cannot
// see; the threads below also say that they are done through an atomic, as our own workers do.
class Worker : public QThread
{
public:
    int progress = 0;
    std::atomic<bool> done{false};

protected:
    void run() override
    {
        for (int i = 0; i < 100000; ++i)
            progress = i;
        done.store(true, std::memory_order_release);
    }
};

void raceThreadMember(bool waited)
{
    Worker worker;
    worker.start();
    if (waited) {
        worker.wait();
        while (!worker.done.load(std::memory_order_acquire)) {
        }
    }
    std::printf("progress %d\n", worker.progress);
    worker.wait();
}

struct Job {
    int value = 1;
    std::atomic<bool> stop{false};
};

class Reader : public QThread
{
public:
    explicit Reader(Job* job) : job(job) {}
    Job* job;
    long sum = 0;
    std::atomic<bool> done{false};

protected:
    void run() override
    {
        while (!job->stop.load(std::memory_order_relaxed))
            sum += job->value;
        done.store(true, std::memory_order_release);
    }
};

void raceObjectTooEarly(bool waited)
{
    auto* job = new Job;
    Reader reader(job);
    reader.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waited) {
        job->stop = true;
        reader.wait();
        while (!reader.done.load(std::memory_order_acquire)) {
        }
        delete job;
    } else {
        delete job; // the reader still reads it
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::_Exit(1); // not reached under the sanitizer, which stops at the report
    }
}

// The flag is atomic: QWaitCondition::wait() lets go of the QMutex inside Qt, out of the
// sanitizer's sight, so a plain flag under that mutex would look raced.
struct Waiting {
    QMutex mutex;
    QWaitCondition condition;
    std::atomic<bool> woken{false};
};

void raceConditionTooEarly(bool woken)
{
    auto* state = new Waiting;
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        QMutexLocker locker(&state->mutex);
        waiting = true;
        while (!state->woken && state->condition.wait(&state->mutex, 2000)) {
        }
    });
    while (!waiting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (woken) {
        {
            QMutexLocker locker(&state->mutex);
            state->woken = true;
            state->condition.wakeAll();
        }
        waiter.join();
        delete state;
    } else {
        delete state; // the waiter still waits on it
        waiter.join();
    }
}

std::mutex shared;
int touched = 0;
bool touchLocked = false;

void touch()
{
    if (touchLocked) {
        std::lock_guard<std::mutex> guard(shared);
        ++touched;
    } else {
        ++touched;
    }
}

void raceQuestionPool(bool locked)
{
    touchLocked = locked;
    QuestionPool pool(2, std::chrono::milliseconds(2000));
    // Relaxed: the job is known to run while the main thread counts, without an order between them.
    std::atomic<bool> running{false};
    pool.start([&running] {
        running.store(true, std::memory_order_relaxed);
        for (int i = 0; i < 10000; ++i)
            touch();
    });
    while (!running.load(std::memory_order_relaxed)) {
    }
    for (int i = 0; i < 10000; ++i)
        touch();
    pool.waitForDone();
}

void raceHandedOverCall(bool locked)
{
    touchLocked = locked;
    QObject receiver;
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        OVD::USB::postHandedOver(&receiver, [&] {
            for (int i = 0; i < 10000; ++i)
                touch();
            ran = true;
        });
        for (int i = 0; i < 10000; ++i)
            touch();
    });
    while (!ran)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    poster.join();
}

// Counts when it goes (with or without the lock).
struct CountsWhenDropped {
    bool armed = true;
    CountsWhenDropped() = default;
    CountsWhenDropped(CountsWhenDropped&& other) noexcept { other.armed = false; }
    ~CountsWhenDropped()
    {
        if (armed)
            touch();
    }
};

void raceDroppedCall(bool locked)
{
    touchLocked = locked;
    auto* receiver = new QObject;
    OVD::USB::postHandedOver(receiver, [counts = CountsWhenDropped()] {});
    std::atomic<bool> started{false};
    std::thread other([&] {
        started = true;
        for (int i = 0; i < 100000; ++i)
            touch();
    });
    while (!started) {
    }
    delete receiver; // drops the queued call and with it its capture
    other.join();
}

void racePreloader(bool locked, const char* folder)
{
    touchLocked = locked;
    PluginPreloader preloader({QString::fromLocal8Bit(folder)});
    for (int i = 0; i < 100000; ++i)
        touch();
    preloader.wait();
}

void raceInhibitor(bool waited)
{
    std::atomic<DisableAppNapInScope*> made{nullptr};
    std::thread maker([&] {
        static DisableAppNapInScope guard(DisableAppNapInScope::DeviceWrite);
        made.store(&guard, waited ? std::memory_order_release : std::memory_order_relaxed);
    });
    DisableAppNapInScope* guard = nullptr;
    while (!(guard = made.load(waited ? std::memory_order_acquire : std::memory_order_relaxed))) {
    }
    std::printf("inhibitor holds a lock: %d\n", guard->holdsLock() ? 1 : 0);
    maker.join();
}

} // namespace

// For the plug-in's static initialiser.
extern "C" __attribute__((visibility("default"))) void racecheckTouch()
{
    touch();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "";
    const bool clean = std::strcmp(mode, "clean") == 0;
    if (clean || std::strcmp(mode, "counter") == 0)
        raceCounter(clean);
    if (clean || std::strcmp(mode, "thread-member") == 0)
        raceThreadMember(clean);
    if (clean || std::strcmp(mode, "object-too-early") == 0)
        raceObjectTooEarly(clean);
    if (clean || std::strcmp(mode, "condition-too-early") == 0)
        raceConditionTooEarly(clean);
    if (clean || std::strcmp(mode, "question-pool") == 0)
        raceQuestionPool(clean);
    if (clean || std::strcmp(mode, "handed-over-call") == 0)
        raceHandedOverCall(clean);
    if (clean || std::strcmp(mode, "dropped-call") == 0)
        raceDroppedCall(clean);
    if (clean || std::strcmp(mode, "preloader") == 0)
        racePreloader(clean, qgetenv("RACECHECK_PLUGINS").constData());
    if (clean || std::strcmp(mode, "inhibitor") == 0)
        raceInhibitor(clean);
    std::printf("done %s\n", mode);
    return 0;
}
