#include "disableappnapinscope.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace {
// A login manager that does not answer in this time is treated as absent.
constexpr int kInhibitTimeoutMs = 2000;

// Whether there is a system bus to ask: named by the environment, or at its standard place.
// Without one, D-Bus is not touched at all (no connection thread is started for nothing).
bool systemBusPresent()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
        return true;
    return ::access("/run/dbus/system_bus_socket", F_OK) == 0 || ::access("/var/run/dbus/system_bus_socket", F_OK) == 0;
}
} // namespace

DisableAppNapInScope::DisableAppNapInScope(Activity activity)
{
    if (activity != DeviceWrite || !systemBusPresent())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown:idle") << QStringLiteral("Pixavon Setup")
         << QStringLiteral("Updating Pixavon firmware") << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kInhibitTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    const QDBusUnixFileDescriptor descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        return;
    // The lock lasts as long as a descriptor of it is open: keep one of our own.
    lockFd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

DisableAppNapInScope::~DisableAppNapInScope()
{
    if (lockFd >= 0)
        ::close(lockFd);
}

bool DisableAppNapInScope::hasAppNap()
{
    return false;
}
