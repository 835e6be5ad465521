#pragma once

#include "dnsadditionalrecord.h"

#include <QHostAddress>

// An A record: one IPv4 address.
class DNSHostAddressRecord : public DNSAdditionalRecord
{
public:
    using DNSAdditionalRecord::DNSAdditionalRecord;

    int parse(const unsigned char* data) override;

    QHostAddress address;
};
