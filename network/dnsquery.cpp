#include "dnsquery.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QStringList>

namespace {
constexpr quint16 kTypePTR = 12;
constexpr quint16 kClassIN = 1;
constexpr int kMaxLabel = 63;

void putU16(QByteArray& out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}
} // namespace

DNSQuery::DNSQuery(QObject* parent) : QObject(parent)
{
    // An ephemeral port: nothing needs a privileged one, since replies are matched by the
    // sender's address and port and by the transaction ID.
    socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    connect(&socket, &QUdpSocket::readyRead, this, &DNSQuery::readPendingDatagrams);
}

DNSQuery::~DNSQuery() = default;

QByteArray DNSQuery::buildPTRQuery(quint16 id, const QString& name)
{
    QByteArray out;
    putU16(out, id);
    out.append(char(0x01)); // recursion desired
    out.append(char(0x00));
    putU16(out, 1); // QDCOUNT
    putU16(out, 0);
    putU16(out, 0);
    putU16(out, 0);
    for (const QString& piece : name.split(QLatin1Char('.'))) {
        const QByteArray label = piece.toLatin1();
        if (label.size() > kMaxLabel || label.size() != piece.size())
            return QByteArray();
        for (const char c : label) {
            if (static_cast<unsigned char>(c) > 0x7F)
                return QByteArray();
        }
        out.append(char(label.size()));
        out.append(label);
    }
    out.append(char(0));
    putU16(out, kTypePTR);
    putU16(out, kClassIN);
    return out;
}

bool DNSQuery::sendPTRQuery(const QHostAddress& address, unsigned short port, const QString& name)
{
    // Unpredictable IDs: a reply must carry the ID of the latest question to be taken.
    transactionId = quint16(QRandomGenerator::global()->generate());
    if (int(attemptIds.size()) >= kMaxQuestionsPerAttempt)
        attemptIds.erase(attemptIds.begin());
    attemptIds.push_back(transactionId);
    destination = address;
    destinationPort = port;
    const QByteArray datagram = buildPTRQuery(transactionId, name);
    if (datagram.isEmpty() || address.isNull())
        return false;
    return socket.writeDatagram(datagram, address, port) > 0;
}

void DNSQuery::startAttempt()
{
    attemptIds.clear();
}

void DNSQuery::readPendingDatagrams()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break; // a read error: the notifier calls again when there is something to read
        if (datagram.senderPort() != int(destinationPort) || datagram.senderAddress() != destination)
            continue;
        const QByteArray data = datagram.data();
        const bool ok = reply.parse(reinterpret_cast<const unsigned char*>(data.constData()), data.size(),
                                    attemptIds);
        emit DNSResponseReceived(ok);
    }
}
