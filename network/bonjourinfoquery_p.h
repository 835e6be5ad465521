#pragma once

#include "bonjourinfo.h"
#include "dnsquery.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

class BonjourInfoQuery;

class BonjourInfoQueryPrivate : public QObject
{
    Q_OBJECT

public:
    explicit BonjourInfoQueryPrivate(BonjourInfoQuery* q);

    bool send(const QHostAddress& target);
    void takeAnswer();

    BonjourInfoQuery* const q;
    BonjourInfo result;
    QList<BonjourInfo> results;
    // The current attempt has had its outcome.
    bool answered = false;
    DNSQuery query;
    QHostAddress address;
    QTimer retryTimer;

public slots:
    void onDNSResponseReceived(bool ok);
    void onTimeout();
};
