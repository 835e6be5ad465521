/*
 * Reads the rig's addresses from NETRIG_ environment variables and controls the programs behind
 * them through child processes, signals and /proc. Publisher and ClientDaemon each own a QProcess
 * and read its merged output until a known line shows that the program is ready. ClientDaemon can
 * also stop a daemon it did not start, found through a pid file.
 */
#include "rig.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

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
    // The ready file holds the responder's process id as text; toInt() gives 0 if it is not a
    // number.
    const pid_t pid = pid_t(ready.readAll().trimmed().toInt());
    // The pid is checked first because kill() with zero or a negative id signals a whole process
    // group.
    return pid > 0 && ::kill(pid, SIGUSR1) == 0;
}

Publisher::Publisher(const QString& name, const QStringList& txt) : process(std::make_unique<QProcess>())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child's environment changes, so the test itself keeps its own system bus.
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
    // Output is collected across reads, as the awaited line may arrive in pieces.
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
    // The wait is bounded, so a child that ignores SIGTERM cannot hang the destructor.
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(2000);
    }
}

namespace {
// Gone, or a zombie that its parent (the rig) has not reaped yet.
bool processGone(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is sought. In "812 (avahi-daemon) Z 1" the state letter is two characters after it.
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}
} // namespace

ClientDaemon::ClientDaemon() : process(std::make_unique<QProcess>())
{
    process->setProcessChannelMode(QProcess::MergedChannels);
}

ClientDaemon::~ClientDaemon()
{
    // A daemon that was not started here leaves this process idle, so it is not touched.
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

bool ClientDaemon::stop(bool kill)
{
    const int signal = kill ? SIGKILL : SIGTERM;
    // A child started here is reaped by QProcess; any other daemon has to be polled below.
    if (process->state() != QProcess::NotRunning) {
        ::kill(pid_t(process->processId()), signal);
        return process->waitForFinished(10000);
    }
    QFile file(qEnvironmentVariable("NETRIG_CLIENT_AVAHI_PID"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    // A daemon that is already gone counts as stopped.
    if (pid <= 0 || processGone(pid))
        return true;
    if (::kill(pid, signal) != 0)
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!processGone(pid)) {
        if (timer.elapsed() > 10000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool ClientDaemon::start(int timeoutMs)
{
    if (process->state() != QProcess::NotRunning)
        return false;
    process->start(qEnvironmentVariable("NETRIG_CLIENT_AVAHI_START"), QStringList());
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    while (timer.elapsed() < timeoutMs && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(100);
        output += process->readAll();
        if (output.contains("Server startup complete"))
            return true;
    }
    qWarning("avahi-daemon: %s", output.constData());
    return false;
}

bool setClientSysctl(const QString& key, const QString& value)
{
    // Dots become folders: net.ipv6.conf turns into /proc/sys/net/ipv6/conf.
    QFile file(QStringLiteral("/proc/sys/") + QString(key).replace(QLatin1Char('.'), QLatin1Char('/')));
    return file.open(QIODevice::WriteOnly) && file.write(value.toLatin1()) > 0;
}

} // namespace Rig
