#pragma once

#include "bonjourbrowser.h"
#include "bonjourinfo.h"
#include "bonjourtextpoller.h"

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

    // One listed device: the record the listeners see, and how many times each interface
    // reports it (once per protocol). It stays listed while any of them is left.
    struct Entry
    {
        BonjourInfo info;
        std::map<quint32, int> instances;
        int instanceCount() const;
    };

    Entry* findEntry(const std::string& name) const;

    // A new browse; on failure the daemon counts as gone and a retry is scheduled.
    void startBrowse();
    // The daemon has gone or is not there: what it reported is dropped and the browse is tried
    // again later, less often the longer it stays away.
    void daemonUnavailable();
    void removeEntry(std::vector<std::unique_ptr<Entry>>::iterator it);

    BonjourDiscovery* const q;
    bool started = false;
    std::unique_ptr<BonjourBrowser> browser;
    std::vector<std::unique_ptr<Entry>> entries;
    QTimer pollTimer;
    QTimer retryTimer;
    int retryDelayMs = 0;
    // The daemon was found missing and has not come back yet (one message each way).
    bool daemonMissing = false;
    // At most one TXT question per device name: a device whose question never answers is not
    // asked again until it does.
    BonjourTextPoller textPoller;

public slots:
    void bonjourServiceFound(BonjourDevice device);
    void bonjourServiceLost(BonjourDevice device);
    void bonjourInstanceFound(BonjourDevice device, quint32 interfaceIndex);
    void bonjourInstanceLost(BonjourDevice device, quint32 interfaceIndex);
    void bonjourBrowseFailed(DNSServiceErrorType error);
    void bonjourQueryError(BonjourDevice device, DNSServiceErrorType error);
    void bonjourQuerySuccess(BonjourDevice device, uint16_t length, const void* data);
    void bonjourQueryPoll();
};
