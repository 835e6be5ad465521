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

    BonjourInfoQuery* const q;
    BonjourInfo result;
    DNSQuery query;
    QHostAddress address;
    QTimer retryTimer;

public slots:
    void onDNSResponseReceived(bool ok);
    void onTimeout();
};
