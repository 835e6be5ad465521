#include "disableappnapinscope.h"

#include <QtGlobal>

#include <dbus/dbus.h>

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
    // A private connection of the guard's own, used on this thread and closed before the
    // constructor returns: the call runs no thread of its own (a shared bus connection would
    // run its dispatch on one).
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        dbus_error_free(&error);
        return;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "sleep:shutdown:idle";
    const char* who = "Pixavon Setup";
    const char* why = "Updating Pixavon firmware";
    const char* mode = "block";
    DBusMessage* reply = nullptr;
    if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                         &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID))
        reply = dbus_connection_send_with_reply_and_block(bus, call, kInhibitTimeoutMs, &error);
    if (call)
        dbus_message_unref(call);
    if (reply) {
        // The lock lasts as long as a descriptor of it is open: the reply's descriptor is a copy
        // of our own (close-on-exec), kept until the guard ends.
        int descriptor = -1;
        if (dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &descriptor, DBUS_TYPE_INVALID))
            lockFd = descriptor;
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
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
