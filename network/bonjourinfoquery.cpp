#include "bonjourinfoquery.h"

#include "bonjourinfoquery_p.h"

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
    retryTimer.stop();
    if (ok) {
        QString type;
        QString domain;
        query.getDomain(type, domain);
        const BonjourDevice device(query.getServiceName().toStdString(), type.toStdString(), domain.toStdString());
        result = BonjourInfo(device, address.toString());
        const DNSReplyToQuery& reply = query.getReply();
        result.unpackTextRecord(reply.getAdditionalText(), reply.getAdditionalTextLength());
    }
    emit q->bonjourInfoQueryReceived(ok);
}

BonjourInfoQuery::BonjourInfoQuery() : QObject(nullptr), d(std::make_unique<BonjourInfoQueryPrivate>(this)) {}

BonjourInfoQuery::~BonjourInfoQuery() = default;

bool BonjourInfoQuery::sendInfoQuery(const QHostAddress& address)
{
    return d->send(address);
}

const BonjourInfo& BonjourInfoQuery::getBonjourInfo() const
{
    return d->result;
}
