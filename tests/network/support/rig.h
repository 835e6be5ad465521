#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The rig's hosts, as netrig.py describes them to the program it runs.
namespace Rig {
// Empty when the program runs inside the rig, else why not.
QString unavailable();
QString avahiAddress();
QString zeroconfAddress();
QString zeroconfName();
// An address where a host exists but nothing answers on UDP 5353.
QString silentAddress();
// Has the zeroconf responder change its TXT record in place: release version 2.1 becomes 2.2.
bool changeZeroconfText();

// An avahi-publish -s of one "_orvandella._tcp" instance on the rig's avahi host; stopped with
// SIGTERM when destroyed (or by stop()).
class Publisher
{
public:
    Publisher(const QString& name, const QStringList& txt);
    ~Publisher();
    // Waits until avahi-publish says the service is established.
    bool waitEstablished(int timeoutMs = 10000);
    void stop();

private:
    std::unique_ptr<QProcess> process;
};
} // namespace Rig

#define REQUIRE_RIG()                                                                              \
    do {                                                                                           \
        const QString reason = Rig::unavailable();                                                 \
        if (!reason.isEmpty())                                                                     \
            QSKIP(qPrintable(reason));                                                             \
    } while (false)
