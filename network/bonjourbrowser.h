#pragma once

#include "bonjourdevice.h"
#include "bonjourobject.h"

#include <string>

class BonjourBrowserPrivate;

// Browses for one service type in the default domains; reports every arrival and departure
// until destroyed. A service seen on two interfaces or protocols is reported once for each:
// found and lost carry the service alone, instanceFound and instanceLost (emitted just before
// them) also the interface it was seen on. When the platform's daemon goes away the browse ends
// for good with failed; a new browser is needed once the daemon is back.
class BonjourBrowser : public BonjourObject
{
    Q_OBJECT

public:
    explicit BonjourBrowser(QObject* parent = nullptr);

    bool browse(const std::string& serviceType);

signals:
    void found(BonjourDevice device);
    void lost(BonjourDevice device);
    void instanceFound(BonjourDevice device, quint32 interfaceIndex);
    void instanceLost(BonjourDevice device, quint32 interfaceIndex);
    void failed(DNSServiceErrorType error);

protected:
    BonjourBrowser(BonjourBrowserPrivate& dd, QObject* parent);

private:
    friend class BonjourBrowserPrivate;
};
