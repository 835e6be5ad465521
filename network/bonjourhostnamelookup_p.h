#pragma once

#include "bonjourobject_p.h"

#include <QString>

class BonjourHostnameLookup;

class BonjourHostnameLookupPrivate : public BonjourObjectPrivate
{
    Q_OBJECT

public:
    explicit BonjourHostnameLookupPrivate(BonjourHostnameLookup* q);

    static void DNSSD_API lookupReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType error, const char* fullname, uint16_t rrtype,
                                      uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl,
                                      void* context);

    QString keyName;
    QString hostname;
};
