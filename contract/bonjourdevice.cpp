/*
 * Service identity as plain value data: equality compares the bytes of all three strings, so names
 * differing only in case are unequal.
 */
#include "bonjourdevice.h"

#include <utility>

BonjourDevice::BonjourDevice(std::string name, std::string type, std::string domain)
    : name(std::move(name)), type(std::move(type)), domain(std::move(domain))
{
}

bool operator==(const BonjourDevice& a, const BonjourDevice& b)
{
    return a.name == b.name && a.type == b.type && a.domain == b.domain;
}

bool operator!=(const BonjourDevice& a, const BonjourDevice& b)
{
    return !(a == b);
}
