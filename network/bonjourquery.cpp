#include "bonjourquery.h"

#include "bonjourbrowser_p.h"
#include "bonjourquery_p.h"

BonjourQueryPrivate::BonjourQueryPrivate(BonjourQuery* q) : BonjourObjectPrivate(q)
{
    registerBonjourMetaTypes();
}

void DNSSD_API BonjourQueryPrivate::queryReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                                               const char*, uint16_t, uint16_t, uint16_t rdlen, const void* rdata,
                                               uint32_t, void* context)
{
    auto* d = static_cast<BonjourQueryPrivate*>(context);
    auto* q = static_cast<BonjourQuery*>(d->q_ptr);
    if (error != kDNSServiceErr_NoError)
        emit q->error(d->device, error);
    else
        emit q->queried(d->device, rdlen, rdata);
}

BonjourQuery::BonjourQuery(QObject* parent) : BonjourQuery(*new BonjourQueryPrivate(this), parent) {}

BonjourQuery::BonjourQuery(BonjourQueryPrivate& dd, QObject* parent) : BonjourObject(dd, parent) {}

bool BonjourQuery::query(const BonjourDevice& device)
{
    auto* d = static_cast<BonjourQueryPrivate*>(d_ptr);
    if (d->serviceRef)
        return false;
    d->device = device;
    char fullName[1024];
    if (!constructFullName(device, fullName))
        return false;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&d->serviceRef, 0, 0, fullName, kDNSServiceType_TXT, kDNSServiceClass_IN,
                              &BonjourQueryPrivate::queryReply, d);
    if (error != kDNSServiceErr_NoError) {
        d->serviceRef = nullptr;
        return false;
    }
    return d->attachSocket();
}
