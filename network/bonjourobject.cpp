#include "bonjourobject.h"

#include "bonjourobject_p.h"
#include "dnsserviceclient.h"

#include <QSocketNotifier>

#include <poll.h>

BonjourObjectPrivate::BonjourObjectPrivate(BonjourObject* q) : q_ptr(q)
{
    prepareDNSServiceClient();
}

BonjourObjectPrivate::~BonjourObjectPrivate()
{
    delete notifier;
    notifier = nullptr;
    if (serviceRef) {
        DNSServiceRefDeallocate(serviceRef);
        serviceRef = nullptr;
    }
}

bool BonjourObjectPrivate::attachSocket()
{
    const int fd = DNSServiceRefSockFD(serviceRef);
    if (fd == -1) {
        DNSServiceRefDeallocate(serviceRef);
        serviceRef = nullptr;
        return false;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &BonjourObjectPrivate::socketReadyToRead);
    return true;
}

void BonjourObjectPrivate::socketReadyToRead()
{
    if (!serviceRef)
        return;
    // An immediate poll first: processing blocks until the library has a result, and a notifier
    // may fire without one. (poll rather than select: no limit on the descriptor's number.)
    pollfd entry = {DNSServiceRefSockFD(serviceRef), POLLIN, 0};
    if (entry.fd < 0)
        return;
    if (poll(&entry, 1, 0) != 1)
        return;
    if (entry.revents & POLLIN)
        DNSServiceProcessResult(serviceRef);
    // The library's end of the socket has gone: it will never be readable with a result again,
    // and a notifier left on would fire without end.
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) && notifier) {
        notifier->setEnabled(false);
        connectionLost();
    }
}

bool constructFullName(const BonjourDevice& device, char (&fullName)[1024])
{
    fullName[0] = '\0';
    return DNSServiceConstructFullName(fullName, device.name.c_str(), device.type.c_str(),
                                       device.domain.c_str()) == 0;
}

BonjourObject::BonjourObject(QObject* parent) : BonjourObject(*new BonjourObjectPrivate(this), parent) {}

BonjourObject::BonjourObject(BonjourObjectPrivate& dd, QObject* parent) : QObject(parent), d_ptr(&dd) {}

BonjourObject::~BonjourObject()
{
    delete d_ptr;
}

bool BonjourObject::isRunning() const
{
    return d_ptr->serviceRef != nullptr;
}
