#pragma once

#include "dnsreplytoquery.h"

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <vector>

// Sends one DNS question for a PTR record straight to a host and port, and parses the replies
// that come back from exactly that host and port. The questions sent since the last
// startAttempt() form one attempt: a reply to any of them is an answer, so a reply that comes
// after its question was asked again still counts.
class DNSQuery : public QObject
{
    Q_OBJECT

public:
    explicit DNSQuery(QObject* parent = nullptr);
    ~DNSQuery() override;

    // Sends the question with a fresh transaction ID; true when the socket wrote the datagram.
    bool sendPTRQuery(const QHostAddress& address, unsigned short port, const QString& name);
    // Forgets the IDs of earlier questions: only replies to questions sent from now on count.
    void startAttempt();

    // The most recent questions of one attempt whose replies are still taken.
    static constexpr int kMaxQuestionsPerAttempt = 32;

    QString getServiceName() const { return reply.getServiceName(); }
    void getDomain(QString& type, QString& domain) const { reply.getDomain(type, domain); }
    const DNSReplyToQuery& getReply() const { return reply; }
    quint16 localPort() const { return socket.localPort(); }

    // The query datagram for name with the given ID; empty when the name cannot be encoded
    // (a label longer than 63 octets or not ASCII).
    static QByteArray buildPTRQuery(quint16 id, const QString& name);

signals:
    void DNSResponseReceived(bool ok);

private slots:
    void readPendingDatagrams();

private:
    QUdpSocket socket;
    DNSReplyToQuery reply;
    quint16 transactionId = 0;
    std::vector<quint16> attemptIds;
    QHostAddress destination;
    quint16 destinationPort = 0;
};
