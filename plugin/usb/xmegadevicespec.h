#pragma once
// One supported device: its USB ids and the factory that makes its protocol object.

#include "xmegausbdevice.h"

#include <cstdint>

namespace OVD::USB {

class IUSBDevice;

struct XmegaDeviceSpec {
    using Factory = XmegaUSBDevice* (*)(IUSBDevice* device, XmegaUSBDevice::Setup& setup);
    uint16_t vendorId;
    uint16_t productId;
    // Returns a set-up protocol object (count 1), or null with why in `setup`.
    Factory factory;
};

} // namespace OVD::USB
