#include "dnsserviceclient.h"

#include <QByteArray>
#include <QtGlobal>

void prepareDNSServiceClient()
{
    // Avahi's compatibility library warns on standard error at every first use unless told not to.
    if (!qEnvironmentVariableIsSet("AVAHI_COMPAT_NOWARN"))
        qputenv("AVAHI_COMPAT_NOWARN", "1");
}
