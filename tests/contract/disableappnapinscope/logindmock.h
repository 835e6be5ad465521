#pragma once
// A private system bus (its own dbus-daemon) answered by python3-dbusmock's logind template.
// The mock is asked over a private libdbus connection of its own, used on the test's thread only
// (no bus thread: the thread-sanitizer gate runs the tests that use it).

#include <dbus/dbus.h>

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
        // The daemon listens a moment after it starts.
        for (int i = 0; i < 600 && !connect(address); ++i)
            QThread::msleep(50);
        if (!connection)
            return QStringLiteral("dbus-daemon does not answer");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        mock.setProcessEnvironment(env);
        mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                            QStringLiteral("--template"), QStringLiteral("logind")});
        if (!mock.waitForStarted(5000))
            return QStringLiteral("python3 -m dbusmock did not start");
        for (int i = 0; i < 600; ++i) {
            if (dbus_bus_name_has_owner(connection, "org.freedesktop.login1", nullptr))
                return QString();
            if (mock.state() == QProcess::NotRunning)
                return QStringLiteral("python3-dbusmock is not installed (python3 -m dbusmock failed)");
            QThread::msleep(50);
        }
        return QStringLiteral("the logind mock did not appear on the bus");
    }

    ~LogindMock()
    {
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        mock.terminate();
        mock.waitForFinished(3000);
        bus.terminate();
        bus.waitForFinished(3000);
    }

    // The inhibitors the mock holds now (it drops one when its descriptor closes).
    QList<Inhibitor> inhibitors()
    {
        QList<Inhibitor> list;
        if (!connection)
            return list;
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "ListInhibitors");
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, 5000, nullptr);
        dbus_message_unref(call);
        if (!reply)
            return list;
        DBusMessageIter top, array;
        // a(ssssuu): what, who, why, mode, uid, pid
        if (dbus_message_iter_init(reply, &top) && dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_ARRAY) {
            dbus_message_iter_recurse(&top, &array);
            while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
                DBusMessageIter field;
                dbus_message_iter_recurse(&array, &field);
                QString* texts[] = {nullptr, nullptr, nullptr, nullptr};
                Inhibitor entry;
                texts[0] = &entry.what;
                texts[1] = &entry.who;
                texts[2] = &entry.why;
                texts[3] = &entry.mode;
                for (QString* text : texts) {
                    const char* value = "";
                    if (dbus_message_iter_get_arg_type(&field) == DBUS_TYPE_STRING)
                        dbus_message_iter_get_basic(&field, &value);
                    *text = QString::fromUtf8(value);
                    dbus_message_iter_next(&field);
                }
                list.append(entry);
                dbus_message_iter_next(&array);
            }
        }
        dbus_message_unref(reply);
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
    bool connect(const QString& address)
    {
        DBusConnection* opened = dbus_connection_open_private(address.toUtf8().constData(), nullptr);
        if (!opened)
            return false;
        dbus_connection_set_exit_on_disconnect(opened, FALSE);
        if (!dbus_bus_register(opened, nullptr)) {
            dbus_connection_close(opened);
            dbus_connection_unref(opened);
            return false;
        }
        connection = opened;
        return true;
    }

    QTemporaryDir dir;
    QProcess bus;
    QProcess mock;
    DBusConnection* connection = nullptr;
};
