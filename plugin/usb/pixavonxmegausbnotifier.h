#pragma once
// The notifier for the Pixavon product: the typed notifier with the product table filled in.

#include "pixavonxmegausbdevice.h"
#include "xmegausbnotifiertemplate.h"

namespace OVD::USB {

class PixavonXmegaUSBNotifier : public XmegaUSBNotifierTemplate<PixavonXmegaUSBDevice> {
public:
    PixavonXmegaUSBNotifier();
    ~PixavonXmegaUSBNotifier() override;

    // The product table and its size.
    static void GetPixavonSpecs(const XmegaDeviceSpec*& specs, int& count);
};

} // namespace OVD::USB
