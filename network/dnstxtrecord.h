#pragma once

#include "dnsadditionalrecord.h"

#include <QByteArray>

// A TXT record: an owned copy of its data, the length-prefixed strings.
class DNSTXTRecord : public DNSAdditionalRecord
{
public:
    using DNSAdditionalRecord::DNSAdditionalRecord;

    int parse(const unsigned char* data) override;
    const char* getAdditionalText() const override;
    int getDataLength() const override;

    QByteArray text;
};
