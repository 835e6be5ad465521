#include "rig.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <csignal>

#include <sys/types.h>

namespace Rig {

QString unavailable()
{
    if (qEnvironmentVariableIsEmpty("NETRIG_AVAHI_BUS"))
        return QStringLiteral("runs only inside the network rig (tests/network/rig/netrig.py run -- <test>)");
    return QString();
}

QString avahiAddress() { return qEnvironmentVariable("NETRIG_AVAHI_ADDR"); }
QString zeroconfAddress() { return qEnvironmentVariable("NETRIG_ZEROCONF_ADDR"); }
QString zeroconfName() { return qEnvironmentVariable("NETRIG_ZEROCONF_NAME"); }
QString silentAddress() { return qEnvironmentVariable("NETRIG_SILENT_ADDR"); }

bool changeZeroconfText()
{
    QFile ready(qEnvironmentVariable("NETRIG_ZEROCONF_READY"));
    if (!ready.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = pid_t(ready.readAll().trimmed().toInt());
    return pid > 0 && ::kill(pid, SIGUSR1) == 0;
}

Publisher::Publisher(const QString& name, const QStringList& txt) : process(std::make_unique<QProcess>())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), qEnvironmentVariable("NETRIG_AVAHI_BUS"));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("avahi-publish"),
                   QStringList{QStringLiteral("-s"), name, QStringLiteral("_orvandella._tcp"), QStringLiteral("9")} + txt);
}

Publisher::~Publisher()
{
    stop();
}

bool Publisher::waitEstablished(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    while (timer.elapsed() < timeoutMs && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(100);
        output += process->readAll();
        if (output.contains("Established under name"))
            return true;
    }
    qWarning("avahi-publish: %s", output.constData());
    return false;
}

void Publisher::stop()
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate(); // SIGTERM: avahi-publish withdraws the service
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(2000);
    }
}

} // namespace Rig
