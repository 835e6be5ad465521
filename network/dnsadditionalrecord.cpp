/*
 * Default behaviour of a resource record: it keeps its header fields and offers no text, so a
 * subclass overrides only what its data needs.
 */
#include "dnsadditionalrecord.h"

DNSAdditionalRecord::DNSAdditionalRecord(quint16 name, quint16 type, quint16 recordClass, quint32 ttl,
                                         quint16 dataLength)
    : name(name), type(type), recordClass(recordClass), ttl(ttl), dataLength(dataLength)
{
}

DNSAdditionalRecord::~DNSAdditionalRecord() = default;

int DNSAdditionalRecord::parse(const unsigned char*)
{
    return dataLength;
}

const char* DNSAdditionalRecord::getAdditionalText() const
{
    return nullptr;
}

int DNSAdditionalRecord::getDataLength() const
{
    // The length of the text, not dataLength: 0 goes with the null text above.
    return 0;
}
