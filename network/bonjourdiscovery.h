#pragma once

#include <QObject>

class BonjourDiscoveryPrivate;
class BonjourInfo;

// Watches the local network for devices announcing "_orvandella._tcp", reads each one's TXT
// record, and reports arrivals, changes of the TXT keys and departures. Every listed device is
// asked for its TXT record again every two seconds. The signals carry the coordinator's own
// entry: listeners copy what they keep (an entry changes with later answers and is deleted
// right after deviceRemoved).
class BonjourDiscovery : public QObject
{
    Q_OBJECT

public:
    explicit BonjourDiscovery(QObject* parent = nullptr);
    ~BonjourDiscovery() override;

    // Begins browsing and polling; a second call does nothing.
    void start();

    static constexpr int kPollIntervalMs = 2000;

    // For checking the coordinator: devices listed, and TXT queries still waiting for an answer.
    int entryCount() const;
    int pendingQueryCount() const;

signals:
    void deviceArrived(const BonjourInfo& info);
    void deviceUpdated(const BonjourInfo& info);
    void deviceRemoved(const BonjourInfo& info);

private:
    friend class BonjourDiscoveryPrivate;
    BonjourDiscoveryPrivate* const d;
};
