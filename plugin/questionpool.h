#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads that ask devices the launcher's questions: up to a number of threads run the jobs
// in the order they came; a thread with nothing to do for a while ends. Built on std threads,
// mutexes and conditions only, so that the hand-over of a job and of what it learnt is plain to
// the thread sanitizer (Qt's thread pool hands over under its own lock, which it cannot see).
class QuestionPool
{
public:
    QuestionPool(int maxThreads, std::chrono::milliseconds expiry);
    // Waits for every job, then for the threads.
    ~QuestionPool();
    QuestionPool(const QuestionPool&) = delete;
    QuestionPool& operator=(const QuestionPool&) = delete;

    void start(std::function<void()> job);
    // Returns once no job is queued or running and every thread has ended.
    void waitForDone();

private:
    void work();
    void joinEnded(std::unique_lock<std::mutex>& lock);

    const int maxThreads;
    const std::chrono::milliseconds expiry;
    std::mutex mutex;
    std::condition_variable wake;  // a job came, or the threads are to end
    std::condition_variable quiet; // a job ended
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ended; // threads that returned and are still to be joined
    int idle = 0;
    int busy = 0;
    bool ending = false;
};
