/*
 * Hands out a list of interfaces fixed at creation, front to back, with a new SimUSBInterface for
 * each call.
 */
#include "simusbinterfaceiterator.h"

#include "simusbdevice.h"
#include "simusbinterface.h"

#include <new>

namespace OVD::USB {

SimUSBInterfaceIterator::SimUSBInterfaceIterator(SimUSBDevice* owner, std::vector<Sim::InterfaceDescriptor> list)
    : device(owner), interfaces(std::move(list))
{
    // The interfaces handed out take references of their own, so they may outlive the iterator.
    device->AddRef();
}

SimUSBInterfaceIterator::~SimUSBInterfaceIterator()
{
    device->Release();
}

bool SimUSBInterfaceIterator::Next(IUSBInterface** out)
{
    if (!out)
        return false;
    *out = nullptr;
    if (position >= interfaces.size())
        return false;
    *out = new (std::nothrow) SimUSBInterface(device, interfaces[position++]);
    return *out != nullptr;
}

} // namespace OVD::USB
