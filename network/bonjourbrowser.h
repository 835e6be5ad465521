#pragma once

#include "bonjourdevice.h"
#include "bonjourobject.h"

#include <string>

class BonjourBrowserPrivate;

// Browses for one service type in the default domains; reports every arrival and departure
// until destroyed. A service seen on two interfaces or protocols is reported once for each.
class BonjourBrowser : public BonjourObject
{
    Q_OBJECT

public:
    explicit BonjourBrowser(QObject* parent = nullptr);

    bool browse(const std::string& serviceType);

signals:
    void found(BonjourDevice device);
    void lost(BonjourDevice device);

protected:
    BonjourBrowser(BonjourBrowserPrivate& dd, QObject* parent);

private:
    friend class BonjourBrowserPrivate;
};
