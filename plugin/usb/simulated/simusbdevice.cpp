/*
 * Presents one attachment on the simulated bus through the IUSBDevice calls. The identity getters
 * answer without an open, mostly from descriptors copied in the constructor, while requests to the
 * device pass through control(), which builds the setup packet and translates the bus status.
 * Exclusive ownership lives in the attachment, shared by the objects made for it and guarded by
 * its hostMutex. A caller opens the device, selects a configuration and then asks for the
 * interface iterator, which stays empty until a configuration is active.
 */
#include "simusbdevice.h"

#include "clock.h"
#include "devicewatch_p.h"
#include "simusbinterfaceiterator.h"

#include <new>

namespace OVD::USB {

// Overflow has no counterpart of its own and becomes the general error. The return after the
// switch covers a value outside the enumerators.
OVDUsbReturn SimStatusToOVDUsbReturn(Sim::Status status)
{
    switch (status) {
    case Sim::Status::Ok:
        return OVDUsb_Success;
    case Sim::Status::Stall:
        return OVDUsb_PipeStalled;
    case Sim::Status::NoDevice:
        return OVDUsb_NoDevice;
    case Sim::Status::Timeout:
        return OVDUsb_TransactionTimeout;
    case Sim::Status::Overflow:
        return OVDUsb_Error;
    }
    return OVDUsb_Error;
}

// The later initialisers read through bus, so it has to stay declared ahead of them in the class.
SimUSBDevice::SimUSBDevice(Sim::SimulatedBus::AttachmentPtr attachment, std::shared_ptr<DeliveryContext> delivery)
    : bus(std::move(attachment)),
      context(std::move(delivery)),
      descriptor(bus->device()->deviceDescriptor()),
      interfaceList(bus->device()->interfaces()),
      speed(bus->device()->speed())
{
}

// Gives up the ownership if this object still holds it; for a device that was not open the
// OVDUsb_NotOpen result is simply dropped.
SimUSBDevice::~SimUSBDevice()
{
    USBDeviceClose();
}

// Takes hostMutex itself, so it must not be called with that lock held: std::mutex is not
// recursive.
bool SimUSBDevice::isOpen() const
{
    std::lock_guard<std::mutex> lock(bus->hostMutex);
    return open;
}

// Does not check for an open device: DeviceRequest and SetConfigurationByIndex do that first,
// while the serial number is read without it.
OVDUsbReturn SimUSBDevice::control(OVDUsb_DevRequest& request)
{
    request.wLenDone = 0;
    if (request.wLength && !request.pData)
        return OVDUsb_BadArgument;
    Sim::SetupPacket setup;
    setup.bmRequestType = request.bmRequestType;
    setup.bRequest = request.bRequest;
    setup.wValue = request.wValue;
    setup.wIndex = request.wIndex;
    setup.wLength = request.wLength;
    uint32_t transferred = 0;
    hostTurnaround();
    const Sim::Status status = bus->control(setup, static_cast<uint8_t*>(request.pData), transferred);
    // An IN request reports the bytes that arrived, even when it failed; an OUT request reports
    // all or nothing. With wLength 18, an IN request that brought 8 bytes gives 8, and an OUT
    // request that stalled gives 0.
    request.wLenDone = setup.isIn() ? transferred : (status == Sim::Status::Ok ? request.wLength : 0);
    return SimStatusToOVDUsbReturn(status);
}

void SimUSBDevice::hostTurnaround() const
{
    const Sim::TimeSource::Duration wait = bus->device()->hostTurnaround();
    // Goes through the layer's clock rather than a real sleep, so a replaced clock governs this
    // wait too.
    if (wait.count() > 0)
        Clock::instance().sleep(wait);
}

OVDUsbReturn SimUSBDevice::DeviceRequest(OVDUsb_DevRequest* request)
{
    if (!request)
        return OVDUsb_BadArgument;
    if (!isOpen())
        return OVDUsb_NotOpen;
    return control(*request);
}

OVDUsbReturn SimUSBDevice::GetConfigurationIndex(uint8_t* index)
{
    if (!index)
        return OVDUsb_BadArgument;
    // The initial value means that no configuration was selected through this object, even if the
    // device itself already has one active.
    if (configurationIndex == 0xFFFFFFFF)
        return OVDUsb_Error;
    *index = static_cast<uint8_t>(configurationIndex);
    return OVDUsb_Success;
}

#define SIM_GETTER(name, type, expr) \
    OVDUsbReturn SimUSBDevice::name(type* value) \
    { \
        if (!value) \
            return OVDUsb_BadArgument; \
        *value = (expr); \
        return OVDUsb_Success; \
    }

// Each use expands to a getter that refuses a null pointer and otherwise succeeds, open or not. In
// GetDeviceSpeed, a speed that is neither Low nor High is reported as full speed.
SIM_GETTER(GetDeviceClass, uint8_t, descriptor.deviceClass)
SIM_GETTER(GetDeviceProduct, uint16_t, descriptor.productId)
SIM_GETTER(GetDeviceProtocol, uint8_t, descriptor.deviceProtocol)
SIM_GETTER(GetDeviceReleaseNumber, uint16_t, descriptor.bcdDevice)
SIM_GETTER(GetDeviceSubClass, uint8_t, descriptor.deviceSubClass)
SIM_GETTER(GetDeviceVendor, uint16_t, descriptor.vendorId)
SIM_GETTER(GetLocationID, uint32_t, bus->location())
SIM_GETTER(GetNumberOfConfigurations, uint8_t, descriptor.numConfigurations)
SIM_GETTER(GetDeviceSpeed, uint8_t,
           static_cast<uint8_t>(speed == Sim::Speed::Low ? kOVDUsbSpeedLow
                                : speed == Sim::Speed::High ? kOVDUsbSpeedHigh : kOVDUsbSpeedFull))

#undef SIM_GETTER

OVDUsbReturn SimUSBDevice::GetDeviceSerialNumber(uint16_t* buffer, uint32_t* length)
{
    // The host can read string descriptors without opening the device.
    return ReadSerialNumberString([this](OVDUsb_DevRequest& request) { return control(request); },
                                  descriptor.iSerialNumber, buffer, length);
}

OVDUsbReturn SimUSBDevice::SetConfigurationByIndex(uint8_t index)
{
    if (index >= descriptor.numConfigurations)
        return OVDUsb_ConfigNotFound;
    if (!isOpen())
        return OVDUsb_NotOpen;
    // Configuration values are taken to count up from 1, so index 0 selects value 1. The check
    // above keeps index at 254 or less, so the sum fits in a byte.
    const uint8_t value = static_cast<uint8_t>(index + 1);
    // Selecting the active configuration again would reset the device: only when it differs.
    if (bus->device()->configurationValue() != value) {
        OVDUsb_DevRequest request;
        request.bmRequestType = 0x00;
        request.bRequest = 9;
        request.wValue = value;
        request.noDataTimeout = request.completionTimeout = 1000;
        const OVDUsbReturn result = control(request);
        if (result != OVDUsb_Success)
            return result;
    }
    // Also reached when the device already had this configuration, so GetConfigurationIndex works
    // afterwards without a request having been sent.
    configurationIndex = index;
    return OVDUsb_Success;
}

OVDUsbReturn SimUSBDevice::USBDeviceOpen()
{
    if (!bus->isConnected())
        return OVDUsb_NoDevice;
    if (!bus->device()->hostMayOpen())
        return OVDUsb_NotPermitted;
    std::lock_guard<std::mutex> lock(bus->hostMutex);
    // Opening again through the same object succeeds but does not nest: one USBDeviceClose ends
    // it.
    if (bus->deviceOwner && bus->deviceOwner != this)
        return OVDUsb_ExclusiveAccess;
    bus->deviceOwner = this;
    open = true;
    return OVDUsb_Success;
}

OVDUsbReturn SimUSBDevice::USBDeviceClose()
{
    std::lock_guard<std::mutex> lock(bus->hostMutex);
    if (!open)
        return OVDUsb_NotOpen;
    open = false;
    // The owner is a plain address, so it must not outlive this object; it is cleared under the
    // same lock that USBDeviceOpen uses to compare it.
    if (bus->deviceOwner == this)
        bus->deviceOwner = nullptr;
    return OVDUsb_Success;
}

OVDUsbReturn SimUSBDevice::USBDeviceReset()
{
    if (!isOpen())
        return OVDUsb_NotOpen;
    const OVDUsbReturn result = SimStatusToOVDUsbReturn(bus->reset());
    // After a reset the selection is forgotten and GetConfigurationIndex fails until
    // SetConfigurationByIndex succeeds again. The device stays open.
    if (result == OVDUsb_Success)
        configurationIndex = 0xFFFFFFFF;
    return result;
}

// An unplugged or unconfigured device is no error here: the caller gets success and an iterator
// without entries. The device need not be open.
OVDUsbReturn SimUSBDevice::CreateInterfaceIterator(OVDUsb_FindInterfaceRequest* request,
                                                   IUSBInterfaceIterator** iterator)
{
    if (!iterator)
        return OVDUsb_BadArgument;
    *iterator = nullptr;
    std::vector<Sim::InterfaceDescriptor> found;
    // Interfaces exist only while a configuration is selected.
    if (bus->isConnected() && bus->device()->configurationValue() != 0) {
        const OVDUsb_FindInterfaceRequest any;
        const OVDUsb_FindInterfaceRequest& find = request ? *request : any;
        // All four fields have to agree. A request for class 8 with the other fields left at
        // kOVDUsbFindAny keeps every class 8 interface, whatever its subclass, protocol or
        // alternate setting.
        auto matches = [](uint16_t wanted, uint8_t value) { return wanted == kOVDUsbFindAny || wanted == value; };
        for (const Sim::InterfaceDescriptor& interface : interfaceList) {
            if (matches(find.bInterfaceClass, interface.interfaceClass) &&
                matches(find.bInterfaceSubClass, interface.interfaceSubClass) &&
                matches(find.bInterfaceProtocol, interface.interfaceProtocol) &&
                matches(find.bAlternateSetting, interface.alternateSetting))
                found.push_back(interface);
        }
    }
    auto* created = new (std::nothrow) SimUSBInterfaceIterator(this, std::move(found));
    if (!created)
        return OVDUsb_Error;
    *iterator = created;
    return OVDUsb_Success;
}

} // namespace OVD::USB
