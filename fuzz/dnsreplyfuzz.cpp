// Fuzz entry for the DNS reply parser: any bytes as a datagram, expected ID taken from the
// datagram itself so the header check passes; parsed twice into one reply (replies accumulate),
// then the text accessors are used together as the query by address uses them.

#include "bonjourinfo.h"
#include "dnsreplytoquery.h"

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
    }
    return 0;
}
