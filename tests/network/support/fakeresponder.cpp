#include "fakeresponder.h"

#include <QNetworkDatagram>

namespace {
void u16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v & 0xFF));
}

void record(QByteArray& out, quint16 type, const QByteArray& rdata)
{
    out.append("\xC0\x0C", 2);
    u16(out, type);
    u16(out, 0x8001);
    out.append(QByteArray::fromHex("00000078"));
    u16(out, quint16(rdata.size()));
    out.append(rdata);
}
} // namespace

FakeResponder::FakeResponder(const QHostAddress& address)
{
    socket.bind(address, 5353);
    connect(&socket, &QUdpSocket::readyRead, this, &FakeResponder::read);
}

QByteArray FakeResponder::reply(quint16 id, const QByteArray& instance, const QList<QByteArray>& txt, bool withTxt)
{
    QByteArray out;
    u16(out, id);
    u16(out, 0x8400);
    u16(out, 1);
    u16(out, 1);
    u16(out, 0);
    u16(out, withTxt ? 3 : 2);
    for (const char* label : {"_orvandella", "_tcp", "local"})
        out.append(char(strlen(label))).append(label);
    out.append(char(0));
    u16(out, 12);
    u16(out, 1);
    record(out, 12, char(instance.size()) + instance + QByteArray("\xC0\x0C", 2));
    record(out, 33, QByteArray::fromHex("000000000009") + QByteArray("\x04unit\xC0\x1D", 7));
    if (withTxt) {
        QByteArray data;
        for (const QByteArray& s : txt)
            data.append(char(s.size())).append(s);
        record(out, 16, data);
    }
    record(out, 1, QByteArray::fromHex("7f000001"));
    return out;
}

void FakeResponder::read()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        questions.append(datagram.data());
        lastSender = datagram.senderAddress();
        lastSenderPort = quint16(datagram.senderPort());
        if (mode != Silent)
            answerAgain();
    }
}

void FakeResponder::answerAgain()
{
    if (questions.isEmpty() || questions.last().size() < 2)
        return;
    const QByteArray& question = questions.last();
    quint16 id = quint16(quint8(question[0]) << 8 | quint8(question[1]));
    if (mode == AnswerWithWrongId)
        id = quint16(id ^ 0x5A5A);
    socket.writeDatagram(reply(id, instance, txt, withTxt), lastSender, lastSenderPort);
}
