#pragma once

#include "bonjourobject_p.h"

class BonjourQuery;

class BonjourQueryPrivate : public BonjourObjectPrivate
{
    Q_OBJECT

public:
    explicit BonjourQueryPrivate(BonjourQuery* q);

    static void DNSSD_API queryReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                     DNSServiceErrorType error, const char* fullname, uint16_t rrtype,
                                     uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl,
                                     void* context);

    BonjourDevice device;
};
