/*
 * Gives the device records a QObject base whose reboot timeout does nothing unless a derived class
 * overrides it.
 */
#include "qtxmegausbnotifierproxy.h"

namespace OVD::USB {

QtXmegaUSBNotifierProxy::QtXmegaUSBNotifierProxy(QObject* parent) : QObject(parent) {}

QtXmegaUSBNotifierProxy::~QtXmegaUSBNotifierProxy() = default;

void QtXmegaUSBNotifierProxy::onRebootTimeout() {}

} // namespace OVD::USB
