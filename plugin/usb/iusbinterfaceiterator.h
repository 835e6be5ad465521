#pragma once
// Walks the interfaces of a device that match a find request. Reference counted.

#include "ovdusbtypes.h"

namespace OVD::USB {

class IUSBInterface;

class IUSBInterfaceIterator {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    // True when an interface object (count 1, owned by the caller) was produced.
    virtual bool Next(IUSBInterface** out) = 0;
    virtual ~IUSBInterfaceIterator() = default;
};

} // namespace OVD::USB
