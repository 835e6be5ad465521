#include "dnsreplytoquery.h"

#include "dnshostaddressrecord.h"
#include "dnssrvrecord.h"
#include "dnstxtrecord.h"

#include <QStringList>

namespace {
constexpr int kHeaderLength = 12;
constexpr int kRecordFixedLength = 10; // TYPE, CLASS, TTL, RDLENGTH after the owner name
constexpr quint16 kTypeA = 1;
constexpr quint16 kTypePTR = 12;
constexpr quint16 kTypeTXT = 16;
constexpr quint16 kTypeSRV = 33;

// A cursor over one datagram; every read checks the end first.
class Reader
{
public:
    Reader(const unsigned char* data, int length) : data(data), length(length) {}

    bool has(int count) const { return count >= 0 && count <= length - pos; }
    quint16 u16()
    {
        const quint16 value = quint16(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        return value;
    }
    quint32 u32()
    {
        const quint32 value = quint32(data[pos]) << 24 | quint32(data[pos + 1]) << 16 |
                              quint32(data[pos + 2]) << 8 | data[pos + 3];
        pos += 4;
        return value;
    }
    // Skips an owner name: labels ended by a zero octet, or by a two-octet compression pointer.
    bool skipName()
    {
        while (has(1)) {
            const unsigned char octet = data[pos];
            if (octet == 0) {
                ++pos;
                return true;
            }
            if ((octet & 0xC0) == 0xC0) {
                if (!has(2))
                    return false;
                pos += 2;
                return true;
            }
            if ((octet & 0xC0) != 0 || !has(1 + octet))
                return false; // reserved label types, or a label past the end
            pos += 1 + octet;
        }
        return false;
    }

    const unsigned char* const data;
    const int length;
    int pos = 0;
};

// The service instance name from a PTR target: its labels up to the compression pointer (or the
// zero octet) that ends it, joined with ".", read only inside the record data.
QString instanceName(const unsigned char* rdata, int rdlength)
{
    QStringList labels;
    int pos = 0;
    while (pos < rdlength - 2) {
        const int labelLength = rdata[pos];
        if (labelLength == 0 || (labelLength & 0xC0) != 0)
            break;
        const int available = qMin(labelLength, rdlength - pos - 1);
        const char* text = reinterpret_cast<const char*>(rdata + pos + 1);
        labels.append(QString::fromUtf8(text, int(qstrnlen(text, uint(available)))));
        pos += 1 + labelLength;
    }
    return labels.join(QLatin1Char('.'));
}
} // namespace

DNSReplyToQuery::DNSReplyToQuery() = default;
DNSReplyToQuery::~DNSReplyToQuery() = default;

bool DNSReplyToQuery::parse(const unsigned char* data, int length, quint16 expectedId)
{
    if (!data || length < kHeaderLength)
        return false;
    Reader in(data, length);
    id = in.u16();
    flags = in.u16();
    qdCount = in.u16();
    anCount = in.u16();
    nsCount = in.u16();
    arCount = in.u16();
    if (qdCount != 1 || anCount < 1 || id != expectedId)
        return false;

    // The question: uncompressed labels, each octet one Latin-1 character.
    QStringList labels;
    for (;;) {
        if (!in.has(1))
            return false;
        const int labelLength = data[in.pos++];
        if (labelLength == 0)
            break;
        if (!in.has(labelLength))
            return false;
        labels.append(QString::fromLatin1(reinterpret_cast<const char*>(data + in.pos), labelLength));
        in.pos += labelLength;
    }
    if (!in.has(4))
        return false;
    question.name = labels.join(QLatin1Char('.'));
    question.type = in.u16();
    question.questionClass = in.u16();

    bool havePtr = false;
    const int records = int(anCount) + nsCount + arCount;
    for (int i = 0; i < records; ++i) {
        const bool inAnswerSection = i < anCount;
        const quint16 owner = in.has(2) ? quint16(data[in.pos] << 8 | data[in.pos + 1]) : 0;
        if (!in.skipName() || !in.has(kRecordFixedLength))
            return false;
        const quint16 type = in.u16();
        const quint16 recordClass = in.u16();
        const quint32 ttl = in.u32();
        const quint16 rdlength = in.u16();
        if (!in.has(rdlength))
            return false;
        const unsigned char* rdata = data + in.pos;

        std::unique_ptr<DNSAdditionalRecord> record;
        if (type == kTypePTR && inAnswerSection && !havePtr) {
            answer.name = owner;
            answer.type = type;
            answer.answerClass = recordClass;
            answer.ttl = ttl;
            answer.dataLength = rdlength;
            answer.serviceName = instanceName(rdata, rdlength);
            havePtr = true;
        } else if (type == kTypeA && rdlength == 4) {
            record = std::make_unique<DNSHostAddressRecord>(owner, type, recordClass, ttl, rdlength);
        } else if (type == kTypeTXT) {
            record = std::make_unique<DNSTXTRecord>(owner, type, recordClass, ttl, rdlength);
        } else if (type == kTypeSRV && rdlength >= 6) {
            record = std::make_unique<DNSSRVRecord>(owner, type, recordClass, ttl, rdlength);
        }
        if (record) {
            record->parse(rdata);
            additionalRecords.push_back(std::move(record));
        }
        in.pos += rdlength;
    }
    return havePtr;
}

void DNSReplyToQuery::getDomain(QString& type, QString& domain) const
{
    QStringList pieces = question.name.split(QLatin1Char('.'));
    domain = pieces.takeLast() + QLatin1Char('.');
    type = pieces.join(QLatin1Char('.')) + QLatin1Char('.');
}

const DNSAdditionalRecord* DNSReplyToQuery::firstTextRecord() const
{
    for (const auto& record : additionalRecords) {
        if (record->getAdditionalText())
            return record.get();
    }
    return nullptr;
}

const char* DNSReplyToQuery::getAdditionalText() const
{
    const DNSAdditionalRecord* record = firstTextRecord();
    return record ? record->getAdditionalText() : nullptr;
}

int DNSReplyToQuery::getAdditionalTextLength() const
{
    // The length of the same record as the text: an empty first TXT record must not be paired
    // with the length of a later one.
    const DNSAdditionalRecord* record = firstTextRecord();
    return record ? record->getDataLength() : 0;
}
