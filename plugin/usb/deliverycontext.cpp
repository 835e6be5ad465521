/*
 * Ties work to one thread through a bare QObject, whose thread affinity selects the event loop
 * that runs whatever is posted.
 */
#include "deliverycontext_p.h"

#include "queuedhandover.h"

#include <QMetaObject>
#include <QThread>

namespace OVD::USB {

std::shared_ptr<DeliveryContext> DeliveryContext::create(QThread* thread)
{
    std::shared_ptr<DeliveryContext> context(new DeliveryContext());
    auto* object = new QObject();
    if (thread && thread != QThread::currentThread())
        object->moveToThread(thread);
    context->receiver = object;
    return context;
}

DeliveryContext::~DeliveryContext()
{
    QObject* object = receiver;
    if (!object)
        return;
    // From another thread the deletion is left to the receiver's own event loop, which may be
    // delivering an event to the object at this moment.
    if (object->thread() == QThread::currentThread())
        delete object;
    else
        object->deleteLater();
}

void DeliveryContext::post(std::function<void()> work)
{
    if (QObject* object = receiver)
        postHandedOver(object, std::move(work));
}

bool DeliveryContext::isCurrentThread() const
{
    QObject* object = receiver;
    return object && object->thread() == QThread::currentThread();
}

} // namespace OVD::USB
