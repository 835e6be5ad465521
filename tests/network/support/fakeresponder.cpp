/*
 * Plays a DNS responder over UDP: incoming questions are recorded, then answered with a packet
 * assembled byte by byte from the current public fields. The question's ID and the last sender are
 * the only things taken from the query, so the packet always carries the same fixed question.
 */
#include "fakeresponder.h"

#include <QNetworkDatagram>
#include <QTimer>

namespace {
void u16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v & 0xFF));
}

// The owner is a compression pointer: 0xC0 in the top bits, then the offset of a name already in
// the packet. The default 12 is the question name, right after the 12-byte header.
void record(QByteArray& out, quint16 type, const QByteArray& rdata, int owner = 12)
{
    out.append(char(0xC0 | owner >> 8)).append(char(owner & 0xFF));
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

QByteArray FakeResponder::reply(quint16 id, const QList<Service>& services)
{
    QByteArray out;
    u16(out, id);
    u16(out, 0x8400);
    u16(out, 1);
    u16(out, quint16(services.size()));
    u16(out, 0);
    int additional = 1;
    for (const Service& service : services)
        additional += service.withTxt ? 2 : 1;
    u16(out, quint16(additional));
    for (const char* label : {"_orvandella", "_tcp", "local"})
        out.append(char(strlen(label))).append(label);
    out.append(char(0));
    u16(out, 12);
    u16(out, 1);
    QList<int> instanceAt;
    for (const Service& service : services) {
        // A record has 12 bytes before its data. The first PTR starts at offset 40, so its
        // instance name is at 52, and the SRV and TXT records point there.
        instanceAt.append(out.size() + 12); // where this PTR record's data starts
        record(out, 12, char(service.instance.size()) + service.instance + QByteArray("\xC0\x0C", 2));
    }
    for (int i = 0; i < services.size(); ++i) {
        // Port 9 on unit.local: 0xC01D points to offset 29, the "local" label of the question.
        record(out, 33, QByteArray::fromHex("000000000009") + QByteArray("\x04unit\xC0\x1D", 7), instanceAt[i]);
        if (services[i].withTxt) {
            QByteArray data;
            for (const QByteArray& s : services[i].txt)
                data.append(char(s.size())).append(s);
            record(out, 16, data, instanceAt[i]);
        }
    }
    record(out, 1, QByteArray::fromHex("7f000001"));
    return out;
}

QByteArray FakeResponder::reply(quint16 id, const QByteArray& instance, const QList<QByteArray>& txt, bool withTxt)
{
    return reply(id, QList<Service>{{instance, txt, withTxt}});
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
        if (mode == Silent)
            continue;
        const QByteArray question = datagram.data();
        // The reply is built when the timer fires, from the fields and last sender of that moment;
        // only the question is captured.
        if (delayMs > 0)
            QTimer::singleShot(delayMs, this, [this, question] { answer(question); });
        else
            answer(question);
    }
}

void FakeResponder::answerAgain()
{
    if (!questions.isEmpty())
        answer(questions.last());
}

void FakeResponder::answer(const QByteArray& question)
{
    if (question.size() < 2)
        return;
    quint16 id = quint16(quint8(question[0]) << 8 | quint8(question[1]));
    // XOR with a non-zero constant always changes the ID: 0x1234 becomes 0x486E.
    if (mode == AnswerWithWrongId)
        id = quint16(id ^ 0x5A5A);
    socket.writeDatagram(reply(id, QList<Service>{{instance, txt, withTxt}} + moreServices), lastSender, lastSenderPort);
}
