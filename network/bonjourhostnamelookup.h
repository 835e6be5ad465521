#pragma once

#include "bonjourobject.h"

#include <QString>

class BonjourHostnameLookupPrivate;

// Looks up a host's IPv4 address. keyName is the caller's tag, handed back with the result.
class BonjourHostnameLookup : public BonjourObject
{
    Q_OBJECT

public:
    explicit BonjourHostnameLookup(QObject* parent = nullptr);

    bool lookupIPAddress(QString keyName, QString hostname);

signals:
    void lookedUp(QString keyName, QString address);
    void error(QString hostname, DNSServiceErrorType error);

protected:
    BonjourHostnameLookup(BonjourHostnameLookupPrivate& dd, QObject* parent);

private:
    friend class BonjourHostnameLookupPrivate;
};
