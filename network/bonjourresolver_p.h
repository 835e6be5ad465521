#pragma once

#include "bonjourobject_p.h"

class BonjourResolver;

class BonjourResolverPrivate : public BonjourObjectPrivate
{
    Q_OBJECT

public:
    explicit BonjourResolverPrivate(BonjourResolver* q);

    static void DNSSD_API resolveReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType error, const char* fullname, const char* hosttarget,
                                       uint16_t port, uint16_t txtLen, const unsigned char* txtRecord,
                                       void* context);

    BonjourDevice device;
};
