/*
 * Runs one DNS-SD browse and turns its replies into signals. browse passes the private object as
 * the callback's context, and browseReply casts it back and emits on the public object. An error
 * reply and a lost connection both end in reportFailure, which lets only the first through.
 */
#include "bonjourbrowser.h"

#include "bonjourbrowser_p.h"
#include "bonjourinfo.h"

#include <QSocketNotifier>

// Lets these types travel through queued connections. It may be called repeatedly, as registering
// a type again under the same name changes nothing.
void registerBonjourMetaTypes()
{
    qRegisterMetaType<BonjourDevice>("BonjourDevice");
    qRegisterMetaType<BonjourInfo>("BonjourInfo");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<DNSServiceErrorType>("DNSServiceErrorType");
}

BonjourBrowserPrivate::BonjourBrowserPrivate(BonjourBrowser* q) : BonjourObjectPrivate(q)
{
    registerBonjourMetaTypes();
}

void DNSSD_API BonjourBrowserPrivate::browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                  DNSServiceErrorType error, const char* serviceName,
                                                  const char* regtype, const char* replyDomain, void* context)
{
    auto* d = static_cast<BonjourBrowserPrivate*>(context);
    auto* q = static_cast<BonjourBrowser*>(d->q_ptr);
    if (error != kDNSServiceErr_NoError) {
        // The daemon has gone (or refused the browse): nothing more will come on this reference.
        d->reportFailure(error);
        return;
    }
    const BonjourDevice device(serviceName ? serviceName : "", regtype ? regtype : "", replyDomain ? replyDomain : "");
    if (flags & kDNSServiceFlagsAdd) {
        emit q->instanceFound(device, interfaceIndex);
        emit q->found(device);
    } else {
        emit q->instanceLost(device, interfaceIndex);
        emit q->lost(device);
    }
}

void BonjourBrowserPrivate::connectionLost()
{
    // No error code comes with a lost connection, so a general one is given; if a reply has
    // already reported an error, that one stands.
    reportFailure(kDNSServiceErr_Unknown);
}

void BonjourBrowserPrivate::reportFailure(DNSServiceErrorType error)
{
    if (failed)
        return;
    // Set before the emit, so a slot that leads back here causes no second signal. The notifier is
    // turned off because a socket closed at the other end stays readable and would keep firing.
    failed = true;
    if (notifier)
        notifier->setEnabled(false);
    emit static_cast<BonjourBrowser*>(q_ptr)->failed(error);
}

BonjourBrowser::BonjourBrowser(QObject* parent) : BonjourBrowser(*new BonjourBrowserPrivate(this), parent) {}

BonjourBrowser::BonjourBrowser(BonjourBrowserPrivate& dd, QObject* parent) : BonjourObject(dd, parent) {}

bool BonjourBrowser::browse(const std::string& serviceType)
{
    auto* d = static_cast<BonjourBrowserPrivate*>(d_ptr);
    // One browse per object: a second call returns false and leaves the running one alone.
    if (d->serviceRef)
        return false;
    // Interface 0 means all interfaces; each reply then names the one the service was seen on.
    const DNSServiceErrorType error = DNSServiceBrowse(&d->serviceRef, 0, 0, serviceType.c_str(), nullptr,
                                                       &BonjourBrowserPrivate::browseReply, d);
    if (error != kDNSServiceErr_NoError) {
        d->serviceRef = nullptr;
        return false;
    }
    return d->attachSocket();
}
