#include "bonjourhostnamelookup.h"

#include "bonjourbrowser_p.h"
#include "bonjourhostnamelookup_p.h"

BonjourHostnameLookupPrivate::BonjourHostnameLookupPrivate(BonjourHostnameLookup* q) : BonjourObjectPrivate(q)
{
    registerBonjourMetaTypes();
}

void DNSSD_API BonjourHostnameLookupPrivate::lookupReply(DNSServiceRef, DNSServiceFlags flags, uint32_t,
                                                         DNSServiceErrorType error, const char*, uint16_t rrtype,
                                                         uint16_t, uint16_t rdlen, const void* rdata, uint32_t,
                                                         void* context)
{
    if (!(flags & kDNSServiceFlagsAdd))
        return;
    auto* d = static_cast<BonjourHostnameLookupPrivate*>(context);
    auto* q = static_cast<BonjourHostnameLookup*>(d->q_ptr);
    if (error != kDNSServiceErr_NoError) {
        emit q->error(d->hostname, error);
        return;
    }
    if (rrtype != kDNSServiceType_A || rdlen != 4 || !rdata)
        return;
    const auto* octets = static_cast<const unsigned char*>(rdata);
    emit q->lookedUp(d->keyName, QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]));
}

BonjourHostnameLookup::BonjourHostnameLookup(QObject* parent)
    : BonjourHostnameLookup(*new BonjourHostnameLookupPrivate(this), parent)
{
}

BonjourHostnameLookup::BonjourHostnameLookup(BonjourHostnameLookupPrivate& dd, QObject* parent)
    : BonjourObject(dd, parent)
{
}

bool BonjourHostnameLookup::lookupIPAddress(QString keyName, QString hostname)
{
    auto* d = static_cast<BonjourHostnameLookupPrivate*>(d_ptr);
    if (d->serviceRef)
        return false;
    d->keyName = keyName;
    d->hostname = hostname;
    const DNSServiceErrorType error =
        DNSServiceQueryRecord(&d->serviceRef, 0, 0, hostname.toUtf8().constData(), kDNSServiceType_A,
                              kDNSServiceClass_IN, &BonjourHostnameLookupPrivate::lookupReply, d);
    if (error != kDNSServiceErr_NoError) {
        d->serviceRef = nullptr;
        return false;
    }
    return d->attachSocket();
}
