#pragma once

#include "dnsadditionalrecord.h"

// An SRV record: priority, weight, port, and the target host when the reply's reader could
// read it (it may be compressed against the rest of the message).
class DNSSRVRecord : public DNSAdditionalRecord
{
public:
    using DNSAdditionalRecord::DNSAdditionalRecord;

    int parse(const unsigned char* data) override;

    quint16 priority = 0;
    quint16 weight = 0;
    quint16 port = 0;
    DNSName target;
};
