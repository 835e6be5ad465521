/*
 * Runs queued jobs on threads made on demand, with one mutex guarding the queue, the counters and
 * the thread lists. A started job wakes an idle thread or adds a new one. Each thread takes jobs
 * until it idles out or the pool ends, and waiting for completion drains the queue before joining.
 */
#include "questionpool.h"

#include <algorithm>

QuestionPool::QuestionPool(int maxThreads, std::chrono::milliseconds expiry) : maxThreads(maxThreads), expiry(expiry) {}

QuestionPool::~QuestionPool()
{
    waitForDone();
}

void QuestionPool::start(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(mutex);
    joinEnded(lock);
    jobs.push_back(std::move(job));
    // With maxThreads 2 and both threads busy, a third job stays queued until one of them loops
    // back for it.
    if (idle > 0)
        wake.notify_one();
    else if (static_cast<int>(threads.size()) < maxThreads)
        threads.emplace_back([this] { work(); });
}

void QuestionPool::waitForDone()
{
    std::vector<std::thread> all;
    {
        std::unique_lock<std::mutex> lock(mutex);
        quiet.wait(lock, [this] { return jobs.empty() && busy == 0; });
        ending = true;
        wake.notify_all();
        // Taken out to be joined without the lock, since each thread needs the mutex to leave
        // work.
        all.swap(threads);
        ended.clear();
    }
    for (std::thread& thread : all)
        thread.join();
    std::lock_guard<std::mutex> lock(mutex);
    // Lets a later start use the pool again.
    ending = false;
}

void QuestionPool::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idle;
        const bool woken = wake.wait_for(lock, expiry, [this] { return ending || !jobs.empty(); });
        --idle;
        if (jobs.empty()) {
            // Left for the next start to join; waitForDone joins every thread itself.
            if (!woken && !ending)
                ended.push_back(std::this_thread::get_id());
            return;
        }
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        ++busy;
        lock.unlock();
        job();
        job = nullptr; // its captures go before the job counts as done
        lock.lock();
        --busy;
        quiet.notify_all();
    }
}

// Entered and left with the lock held, but releases it while joining, so other calls may change
// the state in between.
void QuestionPool::joinEnded(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::thread> done;
    for (const std::thread::id id : ended) {
        const auto it = std::find_if(threads.begin(), threads.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (it != threads.end()) {
            done.push_back(std::move(*it));
            threads.erase(it);
        }
    }
    ended.clear();
    lock.unlock();
    for (std::thread& thread : done)
        thread.join();
    lock.lock();
}
