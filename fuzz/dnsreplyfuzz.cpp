// Fuzz entry for the DNS reply parser: any bytes as a datagram, expected ID taken from the
// datagram itself so the header check passes; parsed twice into one reply, then the text
// accessors are used together as the query by address uses them, and every instance's records
// are checked to be its own.

#include "bonjourinfo.h"
#include "dnsreplytoquery.h"
#include "dnssrvrecord.h"
#include "dnstxtrecord.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    // An exact-size copy: a read past the datagram is a read past this buffer.
    std::unique_ptr<unsigned char[]> datagram(new unsigned char[size ? size : 1]);
    if (size)
        std::memcpy(datagram.get(), data, size);
    const quint16 id = size >= 2 ? quint16(data[0] << 8 | data[1]) : 0;

    DNSReplyToQuery reply;
    for (int round = 0; round < 2; ++round) {
        if (!reply.parse(datagram.get(), int(size), id))
            continue;
        QString type;
        QString domain;
        reply.getDomain(type, domain);
        (void)reply.getServiceName();
        const char* text = reply.getAdditionalText();
        const int length = reply.getAdditionalTextLength();
        unsigned sum = 0;
        for (int i = 0; text && i < length; ++i)
            sum += static_cast<unsigned char>(text[i]);
        BonjourInfo info;
        info.unpackTextRecord(text, length);
        if (sum == 0xFFFFFFFFu)
            return 1;
        if (reply.instances().size() > size_t(DNSReplyToQuery::kMaxInstances) ||
            reply.additionalRecords.size() > size_t(DNSReplyToQuery::kMaxRecords))
            __builtin_trap();
        for (const DNSReplyToQuery::Instance& instance : reply.instances()) {
            // A record goes only to the instance whose full name owns it.
            if ((instance.text && instance.text->owner != instance.fullName) ||
                (instance.service && instance.service->owner != instance.fullName) ||
                ((instance.text || instance.service) && instance.fullName.isEmpty()))
                __builtin_trap();
            if (instance.text) {
                BonjourInfo own;
                own.unpackTextRecord(instance.text->getAdditionalText(), instance.text->getDataLength());
            }
        }
    }
    return 0;
}
