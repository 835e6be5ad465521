#pragma once

#include "dnsptranswer.h"
#include "dnsquerysection.h"

#include <QString>

#include <memory>
#include <vector>

class DNSAdditionalRecord;
class DNSSRVRecord;
class DNSTXTRecord;

// A multicast DNS responder's reply to one PTR question: header, question, the PTR answers,
// and the A, TXT and SRV records found in any section. Real responders differ in where they put
// the records (all in the answer section, or one answer and the rest as additional records, in
// changing order), so every record of every section goes through one reader; records are tied
// to a service instance by their owner names. Every read is bounded by the datagram, and what
// one datagram may leave behind is bounded too.
class DNSReplyToQuery
{
public:
    DNSReplyToQuery();
    ~DNSReplyToQuery();
    DNSReplyToQuery(const DNSReplyToQuery&) = delete;
    DNSReplyToQuery& operator=(const DNSReplyToQuery&) = delete;

    // One service instance the reply offers, with the records its full name owns (null when the
    // reply holds none).
    struct Instance
    {
        QString name;
        DNSName fullName;
        const DNSTXTRecord* text = nullptr;
        const DNSSRVRecord* service = nullptr;
    };

    static constexpr int kMaxRecords = 64;
    static constexpr int kMaxInstances = 16;

    // True when the datagram answers question expectedId (or, in the second form, any of the
    // accepted IDs): one question, at least one answer, a PTR answer for the question's name
    // among them, and nothing reaching past the end. Each datagram replaces what the one before
    // left; after a failure, the records read before it stay until the next datagram.
    bool parse(const unsigned char* data, int length, quint16 expectedId);
    bool parse(const unsigned char* data, int length, const std::vector<quint16>& acceptedIds);

    // The first instance's name, and the type and domain from the question.
    QString getServiceName() const { return answer.serviceName; }
    void getDomain(QString& type, QString& domain) const;
    // The text and its length of the first instance's TXT record, or null and 0.
    const char* getAdditionalText() const;
    int getAdditionalTextLength() const;
    // Every instance offered, in the order of the PTR answers, at most kMaxInstances.
    const std::vector<Instance>& instances() const { return offered; }

    quint16 id = 0;
    quint16 flags = 0;
    quint16 qdCount = 0;
    quint16 anCount = 0;
    quint16 nsCount = 0;
    quint16 arCount = 0;
    DNSQuerySection question;
    DNSPTRAnswer answer; // the first of answers
    std::vector<DNSPTRAnswer> answers;
    // At most kMaxRecords, in the order they came.
    std::vector<std::unique_ptr<DNSAdditionalRecord>> additionalRecords;

private:
    void clear();
    void matchInstances();

    std::vector<Instance> offered;
};
