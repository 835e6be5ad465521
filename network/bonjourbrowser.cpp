#include "bonjourbrowser.h"

#include "bonjourbrowser_p.h"
#include "bonjourinfo.h"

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

void DNSSD_API BonjourBrowserPrivate::browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t,
                                                  DNSServiceErrorType error, const char* serviceName,
                                                  const char* regtype, const char* replyDomain, void* context)
{
    if (error != kDNSServiceErr_NoError)
        return;
    auto* d = static_cast<BonjourBrowserPrivate*>(context);
    auto* q = static_cast<BonjourBrowser*>(d->q_ptr);
    const BonjourDevice device(serviceName ? serviceName : "", regtype ? regtype : "", replyDomain ? replyDomain : "");
    if (flags & kDNSServiceFlagsAdd)
        emit q->found(device);
    else
        emit q->lost(device);
}

BonjourBrowser::BonjourBrowser(QObject* parent) : BonjourBrowser(*new BonjourBrowserPrivate(this), parent) {}

BonjourBrowser::BonjourBrowser(BonjourBrowserPrivate& dd, QObject* parent) : BonjourObject(dd, parent) {}

bool BonjourBrowser::browse(const std::string& serviceType)
{
    auto* d = static_cast<BonjourBrowserPrivate*>(d_ptr);
    if (d->serviceRef)
        return false;
    const DNSServiceErrorType error = DNSServiceBrowse(&d->serviceRef, 0, 0, serviceType.c_str(), nullptr,
                                                       &BonjourBrowserPrivate::browseReply, d);
    if (error != kDNSServiceErr_NoError) {
        d->serviceRef = nullptr;
        return false;
    }
    return d->attachSocket();
}
