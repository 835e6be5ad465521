#pragma once

#include <QObject>

class BonjourDiscoveryPrivate;
class BonjourInfo;

// Watches the local network for devices announcing "_orvandella._tcp", reads each one's TXT
// record, and reports arrivals, changes of the TXT keys and departures. Listed devices are asked
// for their TXT records again every two seconds (where the daemon keeps the questions open and
// reports announced changes itself, a bounded number per poll, in turn). The signals carry the
// coordinator's own
// entry: listeners copy what they keep (an entry changes with later answers and is deleted
// right after deviceRemoved). A device stays listed while any interface or protocol still
// reports it. When the DNS-SD daemon is missing or goes away, its devices are removed and the
// browse is retried, less often the longer the daemon stays away, until it is back.
class BonjourDiscovery : public QObject
{
    Q_OBJECT

public:
    explicit BonjourDiscovery(QObject* parent = nullptr);
    ~BonjourDiscovery() override;

    // Begins browsing and polling; a second call does nothing.
    void start();

    static constexpr int kPollIntervalMs = 2000;
    // Devices asked afresh each poll where questions stay open: every device each poll up to
    // this many, beyond that in turn, so a poll costs the same however many devices there are.
    static constexpr int kRenewedPerPoll = 16;
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLongestRetryMs = 16000;

    // False while the DNS-SD daemon cannot be reached (devices are then not found).
    bool isAvailable() const;

    // For checking the coordinator: devices listed, and TXT queries still waiting for an answer.
    int entryCount() const;
    int pendingQueryCount() const;

signals:
    void deviceArrived(const BonjourInfo& info);
    void deviceUpdated(const BonjourInfo& info);
    void deviceRemoved(const BonjourInfo& info);
    void availabilityChanged(bool available);

private:
    friend class BonjourDiscoveryPrivate;
    BonjourDiscoveryPrivate* const d;
};
