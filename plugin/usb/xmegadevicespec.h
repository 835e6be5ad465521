#pragma once
// One supported device: its USB ids and the factory that makes its protocol object.

#include <cstdint>

namespace OVD::USB {

class IUSBDevice;
class XmegaUSBDevice;

struct XmegaDeviceSpec {
    uint16_t vendorId;
    uint16_t productId;
    // Returns a set-up protocol object (count 1) or null.
    XmegaUSBDevice* (*factory)(IUSBDevice* device);
};

} // namespace OVD::USB
