#include "disableappnapinscope.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace {
// A login manager that does not answer in this time is treated as absent: the guard is taken
// on the GUI thread when a write starts.
constexpr int kInhibitTimeoutMs = 2000;
} // namespace

DisableAppNapInScope::DisableAppNapInScope(Activity activity)
{
    if (activity != DeviceWrite)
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
