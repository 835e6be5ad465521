#pragma once

#include "bonjourobject_p.h"

class BonjourBrowser;

class BonjourBrowserPrivate : public BonjourObjectPrivate
{
    Q_OBJECT

public:
    explicit BonjourBrowserPrivate(BonjourBrowser* q);

    static void DNSSD_API browseReply(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType error, const char* serviceName, const char* regtype,
                                      const char* replyDomain, void* context);

    void connectionLost() override;
    // Emits failed once: after a failure the reference delivers nothing more.
    void reportFailure(DNSServiceErrorType error);

    bool failed = false;
};

// Registers the signal argument types of the DNS-SD objects with the meta-type system.
void registerBonjourMetaTypes();
