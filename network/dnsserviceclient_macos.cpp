#include "dnsserviceclient.h"

void prepareDNSServiceClient()
{
    // The system's own DNS-SD client needs no preparation.
}
