#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

// A responder on 127.0.0.1:5353 (or another local address) that the test scripts: it records every question and answers
// each with the reply the test has set (nothing when the reply is empty). The reply is built
// for the question's ID unless the test asks for another.
class FakeResponder : public QObject
{
    Q_OBJECT

public:
    explicit FakeResponder(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    bool isListening() const { return socket.state() == QAbstractSocket::BoundState; }

    // The reply shape of a multicast DNS responder: PTR answer, then SRV, TXT (when strings are
    // given) and A as additional records.
    static QByteArray reply(quint16 id, const QByteArray& instance, const QList<QByteArray>& txt, bool withTxt = true);

    enum Mode { Silent, Answer, AnswerWithWrongId };
    Mode mode = Answer;
    QByteArray instance = "Bench Unit";
    QList<QByteArray> txt;
    bool withTxt = true;

    QList<QByteArray> questions;
    QHostAddress lastSender;
    quint16 lastSenderPort = 0;

    // Sends the current reply again to the last sender, for the last question.
    void answerAgain();

private slots:
    void read();

private:
    QUdpSocket socket;
};
