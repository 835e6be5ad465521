#pragma once

#include "bonjourbrowser.h"
#include "bonjourinfo.h"
#include "bonjourquery.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

class BonjourDiscovery;

class BonjourDiscoveryPrivate : public QObject
{
    Q_OBJECT

public:
    explicit BonjourDiscoveryPrivate(BonjourDiscovery* q);
    ~BonjourDiscoveryPrivate() override;

    BonjourInfo* findEntry(const std::string& name) const;
    void queryDevice(const BonjourDevice& device);
    // Forgets the query that sent the current signal and schedules it for deletion.
    void retireSender();

    BonjourDiscovery* const q;
    bool started = false;
    BonjourBrowser browser;
    std::vector<std::unique_ptr<BonjourInfo>> entries;
    QTimer pollTimer;
    // At most one TXT query per device name: a device whose query never answers is not asked
    // again (each query costs the library a thread and a D-Bus connection).
    std::map<std::string, BonjourQuery*> pending;

public slots:
    void bonjourServiceFound(BonjourDevice device);
    void bonjourServiceLost(BonjourDevice device);
    void bonjourQueryError(BonjourDevice device, DNSServiceErrorType error);
    void bonjourQuerySuccess(BonjourDevice device, uint16_t length, const void* data);
    void bonjourQueryPoll();
};
