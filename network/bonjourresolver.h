#pragma once

#include "bonjourdevice.h"
#include "bonjourobject.h"

#include <QString>

#include <cstdint>

class BonjourResolverPrivate;

// Resolves a service to its target host name and port.
class BonjourResolver : public BonjourObject
{
    Q_OBJECT

public:
    explicit BonjourResolver(QObject* parent = nullptr);

    bool resolve(const BonjourDevice& device);

signals:
    void resolved(BonjourDevice device, QString host, uint16_t port);
    void error(BonjourDevice device, DNSServiceErrorType error);

protected:
    BonjourResolver(BonjourResolverPrivate& dd, QObject* parent);

private:
    friend class BonjourResolverPrivate;
};
