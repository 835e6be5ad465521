#pragma once

#include "bonjourdevice.h"
#include "bonjourobject.h"

#include <cstdint>

class BonjourQueryPrivate;

// Reads a service's TXT record. May answer more than once while it runs; the owner decides when
// it has seen enough and deletes the object (with deleteLater).
class BonjourQuery : public BonjourObject
{
    Q_OBJECT

public:
    explicit BonjourQuery(QObject* parent = nullptr);

    bool query(const BonjourDevice& device);

signals:
    // data is valid only while the signal is delivered: connect directly and copy what is kept.
    void queried(BonjourDevice device, uint16_t length, const void* data);
    void error(BonjourDevice device, DNSServiceErrorType error);

protected:
    BonjourQuery(BonjourQueryPrivate& dd, QObject* parent);

private:
    friend class BonjourQueryPrivate;
};
