#pragma once

#include "dnsptranswer.h"
#include "dnsquerysection.h"

#include <QString>

#include <memory>
#include <vector>

class DNSAdditionalRecord;

// A multicast DNS responder's reply to one PTR question: header, question, the first PTR
// answer, and the A, TXT and SRV records found in any section. Real responders differ in where
// they put the records (all in the answer section, or one answer and the rest as additional
// records, in changing order), so every record of every section goes through one reader that
// skips owner names properly. Every read is bounded by the datagram.
class DNSReplyToQuery
{
public:
    DNSReplyToQuery();
    ~DNSReplyToQuery();
    DNSReplyToQuery(const DNSReplyToQuery&) = delete;
    DNSReplyToQuery& operator=(const DNSReplyToQuery&) = delete;

    // True when the datagram answers question expectedId: one question, at least one answer,
    // a PTR answer among them, and nothing reaching past the end. Records found stay in the list
    // (also after a failure, and across datagrams).
    bool parse(const unsigned char* data, int length, quint16 expectedId);

    QString getServiceName() const { return answer.serviceName; }
    void getDomain(QString& type, QString& domain) const;
    // The text and its length of the first record in list order that carries text (the first
    // TXT record), or null and 0.
    const char* getAdditionalText() const;
    int getAdditionalTextLength() const;

    quint16 id = 0;
    quint16 flags = 0;
    quint16 qdCount = 0;
    quint16 anCount = 0;
    quint16 nsCount = 0;
    quint16 arCount = 0;
    DNSQuerySection question;
    DNSPTRAnswer answer;
    std::vector<std::unique_ptr<DNSAdditionalRecord>> additionalRecords;

private:
    const DNSAdditionalRecord* firstTextRecord() const;
};
