#pragma once
// Runs work on the event loop of one thread: the delivery thread of a notification. Shared by
// the notification and the devices and interfaces it made (their asynchronous completions go
// there too); the receiving object is deleted on its own thread when the last holder lets go.

#include <QObject>

#include <functional>
#include <memory>

class QThread;

namespace OVD::USB {

class DeliveryContext {
public:
    // Null: the calling thread.
    static std::shared_ptr<DeliveryContext> create(QThread* thread);
    ~DeliveryContext();

    // Queues the work to the delivery thread's event loop; it is dropped if the context is gone.
    void post(std::function<void()> work);
    bool isCurrentThread() const;

private:
    DeliveryContext() = default;
    // Deleted only with the context, so posting never races its deletion.
    QObject* receiver = nullptr;
};

} // namespace OVD::USB
