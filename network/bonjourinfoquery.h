#pragma once

#include <QObject>

#include <memory>

class BonjourInfo;
class BonjourInfoQueryPrivate;
class QHostAddress;

// Asks the device at an IPv4 address, with a unicast DNS question to its multicast DNS port,
// which "_orvandella._tcp" instance it offers and what its TXT record holds. The question is
// repeated every two seconds until a reply arrives or the object is destroyed.
class BonjourInfoQuery : public QObject
{
    Q_OBJECT

public:
    BonjourInfoQuery();
    ~BonjourInfoQuery() override;

    // Starts or restarts the query; the result is that of the first send.
    bool sendInfoQuery(const QHostAddress& address);
    // The last answer, valid while the query lives.
    const BonjourInfo& getBonjourInfo() const;

    static constexpr int kRetryIntervalMs = 2000;
    static constexpr unsigned short kPort = 5353;

signals:
    // A reply came from the address; true when it answers the current question.
    void bonjourInfoQueryReceived(bool ok);

private:
    friend class BonjourInfoQueryPrivate;
    std::unique_ptr<BonjourInfoQueryPrivate> d;
};
