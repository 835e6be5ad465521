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

    // One service instance of the reply, with its TXT strings.
    struct Service
    {
        QByteArray instance;
        QList<QByteArray> txt;
        bool withTxt = true;
    };
    // The reply shape of a multicast DNS responder: a PTR answer per service, then each one's SRV
    // and TXT (owned by its instance name), and one A record, as additional records.
    static QByteArray reply(quint16 id, const QList<Service>& services);
    static QByteArray reply(quint16 id, const QByteArray& instance, const QList<QByteArray>& txt, bool withTxt = true);

    enum Mode { Silent, Answer, AnswerWithWrongId };
    Mode mode = Answer;
    QByteArray instance = "Bench Unit";
    QList<QByteArray> txt;
    bool withTxt = true;
    // Offered after the first service, in the same reply.
    QList<Service> moreServices;
    // Each question is answered this late (a slow device).
    int delayMs = 0;

    QList<QByteArray> questions;
    QHostAddress lastSender;
    quint16 lastSenderPort = 0;

    // Sends the current reply again to the last sender, for the last question.
    void answerAgain();

private slots:
    void read();

private:
    // Answers that question (its ID) with the current reply.
    void answer(const QByteArray& question);

    QUdpSocket socket;
};
