#pragma once
// Walks the matching interfaces of a simulated device; holds a reference on the device.

#include "iusbinterfaceiterator.h"
#include "refcounted_p.h"
#include "simusbtypes.h"

#include <cstddef>
#include <vector>

namespace OVD::USB {

class SimUSBDevice;

class SimUSBInterfaceIterator final : public RefCounted<IUSBInterfaceIterator> {
public:
    SimUSBInterfaceIterator(SimUSBDevice* device, std::vector<Sim::InterfaceDescriptor> interfaces);
    bool Next(IUSBInterface** out) override;

private:
    ~SimUSBInterfaceIterator() override;

    SimUSBDevice* device;
    std::vector<Sim::InterfaceDescriptor> interfaces;
    size_t position = 0;
};

} // namespace OVD::USB
