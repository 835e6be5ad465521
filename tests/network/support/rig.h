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
// The client's own avahi-daemon, the one the program under test talks to: stopped and started
// again under a running program. The rig's daemon is stopped through its process id; one started
// here runs as a child of the test and is stopped when this object goes.
class ClientDaemon
{
public:
    ClientDaemon();
    ~ClientDaemon();
    // SIGTERM (the daemon withdraws what it knows) or SIGKILL (it just vanishes); waits until gone.
    bool stop(bool kill = false);
    // Starts the daemon and waits until it says its start-up is complete.
    bool start(int timeoutMs = 15000);

private:
    std::unique_ptr<QProcess> process;
};

// Sets a sysctl of the client's network namespace (for example, to take IPv6 off its link).
bool setClientSysctl(const QString& key, const QString& value);
} // namespace Rig

#define REQUIRE_RIG()                                                                              \
    do {                                                                                           \
        const QString reason = Rig::unavailable();                                                 \
        if (!reason.isEmpty())                                                                     \
            QSKIP(qPrintable(reason));                                                             \
    } while (false)
