#pragma once

#include "dnsname.h"

#include <QString>

// The PTR answer of a DNS reply: its header fields and the service instance name it points to.
struct DNSPTRAnswer
{
    quint16 name = 0; // first two octets of the owner name (a compression pointer in practice)
    quint16 type = 0;
    quint16 answerClass = 0;
    quint32 ttl = 0;
    quint16 dataLength = 0;
    QString serviceName;
    // The full service instance name it points to (empty when it could not be read).
    DNSName target;
};
