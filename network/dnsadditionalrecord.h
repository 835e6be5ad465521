#pragma once

#include "dnsname.h"

#include <QtGlobal>

// One resource record of a DNS reply beyond the PTR answer: the fixed fields of its header; the
// subclasses read the record data they need.
class DNSAdditionalRecord
{
public:
    DNSAdditionalRecord(quint16 name, quint16 type, quint16 recordClass, quint32 ttl, quint16 dataLength);
    virtual ~DNSAdditionalRecord();

    // Reads the record data (dataLength octets, all inside the datagram); returns the octets used.
    virtual int parse(const unsigned char* data);
    // The record's text bytes, null when it has none (everything but TXT).
    virtual const char* getAdditionalText() const;
    virtual int getDataLength() const;

    quint16 name;
    quint16 type;
    quint16 recordClass;
    quint32 ttl;
    quint16 dataLength;
    // The owner name in full (empty when it could not be read): what the record belongs to.
    DNSName owner;
};
