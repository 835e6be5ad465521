#include "bonjourinfoquery.h"

#include "bonjourinfoquery_p.h"
#include "dnstxtrecord.h"

namespace {
const QString kQuestionName = QStringLiteral("_orvandella._tcp.local");
}

BonjourInfoQueryPrivate::BonjourInfoQueryPrivate(BonjourInfoQuery* q) : q(q)
{
    connect(&query, &DNSQuery::DNSResponseReceived, this, &BonjourInfoQueryPrivate::onDNSResponseReceived);
    connect(&retryTimer, &QTimer::timeout, this, &BonjourInfoQueryPrivate::onTimeout);
}

bool BonjourInfoQueryPrivate::send(const QHostAddress& target)
{
    address = target;
    retryTimer.start(BonjourInfoQuery::kRetryIntervalMs);
    return query.sendPTRQuery(address, BonjourInfoQuery::kPort, kQuestionName);
}

void BonjourInfoQueryPrivate::onTimeout()
{
    send(address);
}

void BonjourInfoQueryPrivate::onDNSResponseReceived(bool ok)
{
    if (answered)
        return;
    answered = true;
    retryTimer.stop();
    if (ok)
        takeAnswer();
    emit q->bonjourInfoQueryReceived(ok);
}

void BonjourInfoQueryPrivate::takeAnswer()
{
    QString type;
    QString domain;
    query.getDomain(type, domain);
    results.clear();
    for (const DNSReplyToQuery::Instance& instance : query.getReply().instances()) {
        const BonjourDevice device(instance.name.toStdString(), type.toStdString(), domain.toStdString());
        BonjourInfo info(device, address.toString());
        if (instance.text)
            info.unpackTextRecord(instance.text->getAdditionalText(), instance.text->getDataLength());
        results.append(info);
    }
    result = results.isEmpty() ? BonjourInfo() : results.first();
}

BonjourInfoQuery::BonjourInfoQuery() : QObject(nullptr), d(std::make_unique<BonjourInfoQueryPrivate>(this)) {}

BonjourInfoQuery::~BonjourInfoQuery() = default;

bool BonjourInfoQuery::sendInfoQuery(const QHostAddress& address)
{
    d->answered = false;
    d->query.startAttempt();
    return d->send(address);
}

const BonjourInfo& BonjourInfoQuery::getBonjourInfo() const
{
    return d->result;
}

const QList<BonjourInfo>& BonjourInfoQuery::getBonjourInfos() const
{
    return d->results;
}
