#pragma once
// A private system bus (its own dbus-daemon) answered by python3-dbusmock's logind template.
// Must be started before the process's first use of the system bus: Qt connects to it once.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <QTemporaryDir>

class LogindMock {
public:
    struct Inhibitor {
        QString what, who, why, mode;
    };

    // Empty when it started; otherwise what is missing.
    QString start()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // The distribution's interpreter, which carries python3-dbusmock (not one of a user's own).
        QString python = QStringLiteral("/usr/bin/python3");
        if (!QFileInfo(python).isExecutable())
            python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (daemon.isEmpty() || python.isEmpty())
            return QStringLiteral("dbus-daemon or python3 is not installed");
        const QString address = QStringLiteral("unix:path=%1/bus").arg(dir.path());
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                           QStringLiteral("--address=") + address});
        if (!bus.waitForStarted(5000))
            return QStringLiteral("dbus-daemon did not start");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        // The daemon listens a moment after it starts, and the process's system bus connection,
        // once failed, stays failed: a private connection waits for the daemon and the mock, so
        // the system bus is first used once both are there.
        const QString probeName = QStringLiteral("logindmock-probe");
        const auto probe = [&] {
            QDBusConnection::disconnectFromBus(probeName);
            return QDBusConnection::connectToBus(address, probeName);
        };
        QDBusConnection connection = probe();
        for (int i = 0; i < 600 && !connection.isConnected(); ++i) {
            QThread::msleep(50);
            connection = probe();
        }
        if (!connection.isConnected())
            return QStringLiteral("dbus-daemon does not answer");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        mock.setProcessEnvironment(env);
        mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                            QStringLiteral("--template"), QStringLiteral("logind")});
        if (!mock.waitForStarted(5000))
            return QStringLiteral("python3 -m dbusmock did not start");
        QString missing = QStringLiteral("the logind mock did not appear on the bus");
        for (int i = 0; i < 600; ++i) {
            if (connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))) {
                missing.clear();
                break;
            }
            if (mock.state() == QProcess::NotRunning) {
                missing = QStringLiteral("python3-dbusmock is not installed (python3 -m dbusmock failed)");
                break;
            }
            QThread::msleep(50);
        }
        QDBusConnection::disconnectFromBus(probeName);
        if (missing.isEmpty() && !QDBusConnection::systemBus().isConnected())
            missing = QStringLiteral("the system bus connection failed");
        return missing;
    }

    ~LogindMock()
    {
        mock.terminate();
        mock.waitForFinished(3000);
        bus.terminate();
        bus.waitForFinished(3000);
    }

    // The inhibitors the mock holds now (it drops one when its descriptor closes).
    QList<Inhibitor> inhibitors()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
        QList<Inhibitor> list;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return list;
        const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            Inhibitor entry;
            uint uid = 0, pid = 0;
            array.beginStructure();
            array >> entry.what >> entry.who >> entry.why >> entry.mode >> uid >> pid;
            array.endStructure();
            list.append(entry);
        }
        array.endArray();
        return list;
    }

    // Waits until the mock holds `count` inhibitors (it notices a closed descriptor on its own time).
    bool waitForCount(int count)
    {
        for (int i = 0; i < 200; ++i) {
            if (inhibitors().size() == count)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

private:
    QTemporaryDir dir;
    QProcess bus;
    QProcess mock;
};
