#pragma once

// Prepares the platform's DNS-SD client library once, before its first use.
void prepareDNSServiceClient();
