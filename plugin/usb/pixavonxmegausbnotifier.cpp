/*
 * Supplies the product table, which pairs the Pixavon's application ids with the factory that
 * makes its protocol object, and registers each row with the typed notifier on construction.
 */
#include "pixavonxmegausbnotifier.h"

#include "pixavonusbids.h"

namespace OVD::USB {

namespace {

// The boot loader's product id has no row here.
const XmegaDeviceSpec kProductSpecs[] = {
    {kPixavonVendorId, kPixavonProductId, &PixavonXmegaUSBDevice::createInstance},
};

} // namespace

PixavonXmegaUSBNotifier::PixavonXmegaUSBNotifier()
{
    for (const XmegaDeviceSpec& spec : kProductSpecs)
        addSpec(spec);
}

PixavonXmegaUSBNotifier::~PixavonXmegaUSBNotifier() = default;

void PixavonXmegaUSBNotifier::GetPixavonSpecs(const XmegaDeviceSpec*& specs, int& count)
{
    // The caller gets a pointer to the static table itself and must not free it.
    specs = kProductSpecs;
    count = static_cast<int>(sizeof kProductSpecs / sizeof kProductSpecs[0]);
}

} // namespace OVD::USB
