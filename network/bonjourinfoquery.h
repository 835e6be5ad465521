#pragma once

#include <QObject>

#include <QList>

#include <memory>

class BonjourInfo;
class BonjourInfoQueryPrivate;
class QHostAddress;

// Asks the device at an IPv4 address, with a unicast DNS question to its multicast DNS port,
// which "_orvandella._tcp" instances it offers and what their TXT records hold. The question is
// repeated every two seconds until a reply arrives or the object is destroyed. Each call of
// sendInfoQuery is one attempt with one outcome: a reply to any of its questions (also one that
// comes after the question was repeated) gives the signal once; later replies are dropped.
class BonjourInfoQuery : public QObject
{
    Q_OBJECT

public:
    BonjourInfoQuery();
    ~BonjourInfoQuery() override;

    // Starts or restarts the query; the result is that of the first send.
    bool sendInfoQuery(const QHostAddress& address);
    // The last answer's first instance, valid while the query lives.
    const BonjourInfo& getBonjourInfo() const;
    // Every instance of the last answer, each with the TXT keys of its own record.
    const QList<BonjourInfo>& getBonjourInfos() const;

    static constexpr int kRetryIntervalMs = 2000;
    static constexpr unsigned short kPort = 5353;

signals:
    // The attempt's outcome: a reply came from the address; true when it answers the question.
    void bonjourInfoQueryReceived(bool ok);

private:
    friend class BonjourInfoQueryPrivate;
    std::unique_ptr<BonjourInfoQueryPrivate> d;
};
