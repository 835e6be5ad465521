#pragma once

#include "bonjourdevice.h"

#include <QObject>

#include <dns_sd.h>

class BonjourObject;
class QSocketNotifier;

class BonjourObjectPrivate : public QObject
{
    Q_OBJECT

public:
    explicit BonjourObjectPrivate(BonjourObject* q);
    ~BonjourObjectPrivate() override;

    // The library's end of the reference's socket has gone: no result will ever come again.
    virtual void connectionLost() {}

    // Watches the reference's socket; false (and the reference released) when it has none.
    bool attachSocket();

    DNSServiceRef serviceRef = nullptr;
    QSocketNotifier* notifier = nullptr;
    BonjourObject* const q_ptr;

public slots:
    void socketReadyToRead();
};

// The full service name of a device ("name._type._tcp.domain.", escaped), or false when the
// parts do not make one.
bool constructFullName(const BonjourDevice& device, char (&fullName)[1024]);
