#pragma once

#include "dnsadditionalrecord.h"

// An SRV record: priority, weight and port (the target host is not kept).
class DNSSRVRecord : public DNSAdditionalRecord
{
public:
    using DNSAdditionalRecord::DNSAdditionalRecord;

    int parse(const unsigned char* data) override;

    quint16 priority = 0;
    quint16 weight = 0;
    quint16 port = 0;
};
