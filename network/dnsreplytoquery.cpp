/*
 * Parses one reply datagram into PTR answers, records and service instances. parse() clears the
 * last result, checks the header and question, then walks the records of all three sections once
 * with a Reader. Names are decoded separately, from offsets noted on the way, since a compression
 * pointer may lead back into earlier parts of the message. matchInstances() runs last, because an
 * instance's records may come before or after its PTR answer. The instances point into
 * additionalRecords, so they hold only until the next parse().
 */
#include "dnsreplytoquery.h"

#include "dnshostaddressrecord.h"
#include "dnsname.h"
#include "dnssrvrecord.h"
#include "dnstxtrecord.h"

#include <QStringList>

#include <algorithm>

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

    // Compares with what is left instead of adding to pos, so a large count cannot overflow.
    bool has(int count) const { return count >= 0 && count <= length - pos; }
    // The caller must have made sure of the two octets; one has() or length test covers a whole
    // group of fields.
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
                // The pointer ends the name here, wherever it leads; only the place after it
                // matters for finding the next field.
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
    // Leaves out the two octets of a closing pointer: with rdlength 8 and a first label of 5, pos
    // goes from 0 to 6, and 6 < 6 ends the loop.
    while (pos < rdlength - 2) {
        const int labelLength = rdata[pos];
        if (labelLength == 0 || (labelLength & 0xC0) != 0)
            break;
        // A label that claims 60 octets with 20 left is cut to 20; pos then lies past rdlength and
        // the loop ends.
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

void DNSReplyToQuery::clear()
{
    question = DNSQuerySection();
    answer = DNSPTRAnswer();
    answers.clear();
    // offered points into these records, so both are emptied together.
    additionalRecords.clear();
    offered.clear();
}

bool DNSReplyToQuery::parse(const unsigned char* data, int length, quint16 expectedId)
{
    return parse(data, length, std::vector<quint16>{expectedId});
}

bool DNSReplyToQuery::parse(const unsigned char* data, int length, const std::vector<quint16>& acceptedIds)
{
    clear();
    if (!data || length < kHeaderLength)
        return false;
    Reader in(data, length);
    id = in.u16();
    flags = in.u16();
    qdCount = in.u16();
    anCount = in.u16();
    nsCount = in.u16();
    arCount = in.u16();
    // The ID is tested before anything beyond the header is kept, so a stray reply leaves the
    // question and answers empty.
    if (qdCount != 1 || anCount < 1 || std::find(acceptedIds.begin(), acceptedIds.end(), id) == acceptedIds.end())
        return false;

    // The question: uncompressed labels, each octet one Latin-1 character.
    QStringList labels;
    DNSName questionName;
    for (;;) {
        if (!in.has(1))
            return false;
        const int labelLength = data[in.pos++];
        if (labelLength == 0)
            break;
        if (!in.has(labelLength))
            return false;
        const QByteArray label(reinterpret_cast<const char*>(data + in.pos), labelLength);
        labels.append(QString::fromLatin1(label));
        // Raw octets, for comparing with the owner names; a label that contains a dot stays one
        // label here, but not in the dotted text.
        questionName.labels.append(label);
        in.pos += labelLength;
    }
    if (!in.has(4))
        return false;
    question.name = labels.join(QLatin1Char('.'));
    question.type = in.u16();
    question.questionClass = in.u16();

    // Three 16-bit counts add up to at most 196605, which fits an int. A count larger than the
    // datagram can hold fails at the first record that is not there.
    const int records = int(anCount) + nsCount + arCount;
    for (int i = 0; i < records; ++i) {
        const bool inAnswerSection = i < anCount;
        // Noted before skipName() moves the cursor; the owner name is decoded from here later, and
        // only for records that may be kept.
        const int ownerAt = in.pos;
        const quint16 ownerStart = in.has(2) ? quint16(data[in.pos] << 8 | data[in.pos + 1]) : 0;
        if (!in.skipName() || !in.has(kRecordFixedLength))
            return false;
        const quint16 type = in.u16();
        const quint16 recordClass = in.u16();
        const quint32 ttl = in.u32();
        const quint16 rdlength = in.u16();
        if (!in.has(rdlength))
            return false;
        const int rdataAt = in.pos;
        const unsigned char* rdata = data + rdataAt;
        // The cursor moves on before the data is looked at, so each continue below leaves it at
        // the next record.
        in.pos += rdlength;
        // Beyond the bounds, records are still read past (the datagram must hold together)
        // but nothing more is kept.
        if (type == kTypePTR) {
            if (!inAnswerSection || int(answers.size()) >= kMaxInstances)
                continue;
            DNSName owner;
            owner.read(data, length, ownerAt);
            // An owner that could not be read is empty, and so differs from any question that has
            // labels.
            if (owner != questionName)
                continue; // an answer for another service type
            DNSPTRAnswer ptr;
            ptr.name = ownerStart;
            ptr.type = type;
            ptr.answerClass = recordClass;
            ptr.ttl = ttl;
            ptr.dataLength = rdlength;
            ptr.serviceName = instanceName(rdata, rdlength);
            // The end of the record data is passed as the message length: labels cannot run past
            // it, while pointers can still reach earlier offsets.
            ptr.target.read(data, rdataAt + rdlength, rdataAt);
            answers.push_back(ptr);
            continue;
        }
        if (int(additionalRecords.size()) >= kMaxRecords)
            continue;
        std::unique_ptr<DNSAdditionalRecord> record;
        // parse() reads fixed offsets without checking a length, so the tests here must guarantee
        // 4 octets for an address and 6 for the SRV numbers. A record that fails them is skipped,
        // not an error.
        if (type == kTypeA && rdlength == 4) {
            record = std::make_unique<DNSHostAddressRecord>(ownerStart, type, recordClass, ttl, rdlength);
        } else if (type == kTypeTXT) {
            record = std::make_unique<DNSTXTRecord>(ownerStart, type, recordClass, ttl, rdlength);
        } else if (type == kTypeSRV && rdlength >= 6) {
            auto srv = std::make_unique<DNSSRVRecord>(ownerStart, type, recordClass, ttl, rdlength);
            // The host name follows the 6 octets of numbers. It is read here because parse() gets
            // only the record data and could not follow a pointer into the message.
            srv->target.read(data, rdataAt + rdlength, rdataAt + 6);
            record = std::move(srv);
        }
        if (record) {
            record->owner.read(data, length, ownerAt);
            record->parse(rdata);
            additionalRecords.push_back(std::move(record));
        }
    }
    if (answers.empty())
        return false;
    answer = answers.front();
    matchInstances();
    return true;
}

void DNSReplyToQuery::matchInstances()
{
    for (const DNSPTRAnswer& ptr : answers) {
        // Several PTR answers may name the same instance; the first one stands. The full name
        // decides, and the shorter service name only when the target could not be read.
        const bool seen = std::any_of(offered.begin(), offered.end(), [&ptr](const Instance& instance) {
            return !ptr.target.isEmpty() ? instance.fullName == ptr.target : instance.name == ptr.serviceName;
        });
        if (seen)
            continue;
        Instance instance;
        instance.name = ptr.serviceName;
        instance.fullName = ptr.target;
        // A name that could not be read owns nothing: its records cannot be told from another's.
        if (!ptr.target.isEmpty()) {
            for (const auto& record : additionalRecords) {
                if (record->owner != ptr.target)
                    continue;
                // The first TXT and the first SRV record of a name win. The casts rely on parse(),
                // which builds exactly these classes for these two types.
                if (!instance.text && record->type == kTypeTXT)
                    instance.text = static_cast<const DNSTXTRecord*>(record.get());
                else if (!instance.service && record->type == kTypeSRV)
                    instance.service = static_cast<const DNSSRVRecord*>(record.get());
            }
        }
        offered.push_back(instance);
    }
}

void DNSReplyToQuery::getDomain(QString& type, QString& domain) const
{
    // "_http._tcp.local" gives the domain "local." and the type "_http._tcp.". split() returns at
    // least one piece even for an empty name, so takeLast() has something to take.
    QStringList pieces = question.name.split(QLatin1Char('.'));
    domain = pieces.takeLast() + QLatin1Char('.');
    type = pieces.join(QLatin1Char('.')) + QLatin1Char('.');
}

const char* DNSReplyToQuery::getAdditionalText() const
{
    // The pointer leads into the record's own copy and holds only until the next parse(). The
    // bytes may include zeros, so the length must come from getAdditionalTextLength().
    return offered.empty() || !offered.front().text ? nullptr : offered.front().text->getAdditionalText();
}

int DNSReplyToQuery::getAdditionalTextLength() const
{
    return offered.empty() || !offered.front().text ? 0 : offered.front().text->getDataLength();
}
