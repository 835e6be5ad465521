// Deliberate races of the kinds the thread-sanitizer gate must report, one per mode, and the
// same shapes done right ("clean"), which must stay silent:
//   counter          two threads count in one int without a lock
//   thread-member    a QThread's run() writes a member that the starting thread reads meanwhile
//   object-too-early an object deleted while a QThread still reads it
//   condition-too-early  an object with a QWaitCondition destroyed while a thread waits on it
//   clean            all of the above with a lock, a wait, a wake and a join
#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

} // namespace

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
    std::printf("done %s\n", mode);
    return 0;
}
