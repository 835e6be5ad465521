/*
 * Hands out one new CUSBInterface per stored setting, in list order, under a device reference held
 * from constructor to destructor.
 */
#include "cusbinterfaceiterator.h"

#include "cusbdevice.h"
#include "cusbinterface.h"

#include <new>

namespace OVD::USB {

CUSBInterfaceIterator::CUSBInterfaceIterator(CUSBDevice* owner, std::vector<LibusbInterfaceSetting> list)
    : device(owner), settings(std::move(list))
{
    device->AddRef();
}

CUSBInterfaceIterator::~CUSBInterfaceIterator()
{
    device->Release();
}

// False means the list is exhausted, out is null, or the allocation failed.
bool CUSBInterfaceIterator::Next(IUSBInterface** out)
{
    if (!out)
        return false;
    *out = nullptr;
    if (position >= settings.size())
        return false;
    *out = new (std::nothrow) CUSBInterface(device, settings[position++]);
    return *out != nullptr;
}

} // namespace OVD::USB
