#include "bonjourresolver.h"

#include "bonjourbrowser_p.h"
#include "bonjourresolver_p.h"

#include <QtEndian>

BonjourResolverPrivate::BonjourResolverPrivate(BonjourResolver* q) : BonjourObjectPrivate(q)
{
    registerBonjourMetaTypes();
}

void DNSSD_API BonjourResolverPrivate::resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t,
                                                    DNSServiceErrorType error, const char*, const char* hosttarget,
                                                    uint16_t port, uint16_t, const unsigned char*, void* context)
{
    auto* d = static_cast<BonjourResolverPrivate*>(context);
    auto* q = static_cast<BonjourResolver*>(d->q_ptr);
    if (error != kDNSServiceErr_NoError)
        emit q->error(d->device, error);
    else
        emit q->resolved(d->device, QString::fromLatin1(hosttarget ? hosttarget : ""), qFromBigEndian(port));
}

BonjourResolver::BonjourResolver(QObject* parent) : BonjourResolver(*new BonjourResolverPrivate(this), parent) {}

BonjourResolver::BonjourResolver(BonjourResolverPrivate& dd, QObject* parent) : BonjourObject(dd, parent) {}

bool BonjourResolver::resolve(const BonjourDevice& device)
{
    auto* d = static_cast<BonjourResolverPrivate*>(d_ptr);
    if (d->serviceRef)
        return false;
    d->device = device;
    const DNSServiceErrorType error =
        DNSServiceResolve(&d->serviceRef, 0, 0, device.name.c_str(), device.type.c_str(), device.domain.c_str(),
                          &BonjourResolverPrivate::resolveReply, d);
    if (error != kDNSServiceErr_NoError) {
        d->serviceRef = nullptr;
        return false;
    }
    return d->attachSocket();
}
