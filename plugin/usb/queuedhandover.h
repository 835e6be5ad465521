#pragma once
// Queued calls that carry data from one thread to another. Qt's event queue hands a call over
// under a lock of its own, which the thread sanitizer cannot see (Qt is not built for it), so a
// call's captures would look raced between the posting thread and the one that runs or drops
// them. postHandedOver also holds one process-wide lock while it posts, and the call takes that
// lock before it runs and before its captures go: the hand-over is made under a lock the
// sanitizer sees. The lock is held only for the post and for an instant when the call runs.

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace OVD::USB {

std::recursive_mutex& queuedCallHandOver();

template <typename Work>
class HandedOver
{
public:
    explicit HandedOver(Work&& w) : work(std::move(w)) {}
    HandedOver(HandedOver&&) = default;
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    // Its captures go under the lock (the ones of a moved-from copy too; the lock is recursive,
    // for the copies that go while the post still holds it).
    ~HandedOver() { std::lock_guard<std::recursive_mutex> lock(queuedCallHandOver()); }

    void operator()()
    {
        {
            std::lock_guard<std::recursive_mutex> lock(queuedCallHandOver());
        }
        work();
    }

private:
    Work work;
};

// Queues `work` to the thread of `receiver`; dropped with its captures if the receiver goes first.
template <typename Work>
void postHandedOver(QObject* receiver, Work work)
{
    std::lock_guard<std::recursive_mutex> lock(queuedCallHandOver());
    QMetaObject::invokeMethod(receiver, HandedOver<Work>(std::move(work)), Qt::QueuedConnection);
}

} // namespace OVD::USB
