#pragma once
// The libusb binding's interface iterator; holds a reference on its device.

#include "iusbinterfaceiterator.h"
#include "libusbdescriptors.h"
#include "refcounted_p.h"

#include <cstddef>
#include <vector>

namespace OVD::USB {

class CUSBDevice;

class CUSBInterfaceIterator final : public RefCounted<IUSBInterfaceIterator> {
public:
    CUSBInterfaceIterator(CUSBDevice* device, std::vector<LibusbInterfaceSetting> settings);
    bool Next(IUSBInterface** out) override;

private:
    ~CUSBInterfaceIterator() override;

    CUSBDevice* device;
    std::vector<LibusbInterfaceSetting> settings;
    size_t position = 0;
};

} // namespace OVD::USB
