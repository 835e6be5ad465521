/*
 * Wraps one libusb device: descriptor queries work without opening it, while control requests,
 * configuration changes and resets need the handle from USBDeviceOpen(). That handle is shared by
 * the device and its interfaces, and handleMutex guards the pointer to it. Control requests and
 * the serial-number read meet in transfer(), which refuses a device already marked gone and marks
 * it when libusb reports the loss. Interfaces are found through an iterator built from the active
 * configuration.
 */
#include "cusbdevice.h"

#include "cusbinterfaceiterator.h"
#include "devicewatch_p.h"
#include "libusbdescriptors.h"
#include "libusbresult.h"
#include "libusbruntime_p.h"
#include "libusbsynctransfer.h"

#include <libusb.h>

#include <new>

namespace OVD::USB {

CUSBDevice::CUSBDevice(libusb_device* dev, std::shared_ptr<LibusbRuntime> runtime,
                       std::shared_ptr<DeliveryContext> delivery)
    : device(dev), usb(std::move(runtime)), context(std::move(delivery))
{
    if (device)
        libusb_ref_device(device);
}

CUSBDevice::~CUSBDevice()
{
    // Whoever opened the device closes it; this is the last chance not to leak the handle.
    if (openHandle)
        libusb_close(openHandle);
    if (device)
        libusb_unref_device(device);
}

// The lock covers reading the pointer, not using it: a caller must not let USBDeviceClose() run
// while it still works with the returned handle.
libusb_device_handle* CUSBDevice::handle() const
{
    std::lock_guard<std::mutex> lock(handleMutex);
    return openHandle;
}

OVDUsbReturn CUSBDevice::result(int libusbResult)
{
    // Only this error sets the gone flag; after a stall or a timeout the next transfer is still
    // attempted.
    if (libusbResult == LIBUSB_ERROR_NO_DEVICE)
        markGone();
    return LibusbErrorToOVDUsbReturn(libusbResult);
}

// The handle is a parameter because DeviceRequest() passes the open one, while
// GetDeviceSerialNumber() may pass one it has borrowed.
OVDUsbReturn CUSBDevice::transfer(libusb_device_handle* h, OVDUsb_DevRequest& request)
{
    // Cleared ahead of the checks, so a request that fails reports 0 bytes instead of a count left
    // from earlier use.
    request.wLenDone = 0;
    if (request.wLength && !request.pData)
        return OVDUsb_BadArgument;
    if (isGone())
        return OVDUsb_NoDevice;
    // The completion timeout wins and noDataTimeout only fills in for 0: 500 and 1000 give 500, 0
    // and 1000 give 1000.
    const unsigned int timeout = request.completionTimeout ? request.completionTimeout : request.noDataTimeout;
    const int result = syncControlTransfer(h, request.bmRequestType, request.bRequest, request.wValue,
                                           request.wIndex, static_cast<unsigned char*>(request.pData),
                                           request.wLength, timeout);
    // A negative value is a libusb error code; zero or more is the number of bytes moved in the
    // data stage.
    if (result < 0)
        return this->result(result);
    request.wLenDone = static_cast<uint32_t>(result);
    return OVDUsb_Success;
}

OVDUsbReturn CUSBDevice::DeviceRequest(OVDUsb_DevRequest* request)
{
    if (!request)
        return OVDUsb_BadArgument;
    libusb_device_handle* h = handle();
    if (!h)
        return OVDUsb_NotOpen;
    return transfer(h, *request);
}

OVDUsbReturn CUSBDevice::GetConfigurationIndex(uint8_t* index)
{
    if (!index)
        return OVDUsb_BadArgument;
    // This value does not fit in a uint8_t, so it can mark that SetConfigurationByIndex() has not
    // yet succeeded on this object. The device itself is not asked.
    if (configurationIndex == 0xFFFFFFFF)
        return OVDUsb_Error;
    *index = static_cast<uint8_t>(configurationIndex);
    return OVDUsb_Success;
}

// libusb keeps the device descriptor in memory, so these getters need no handle and cause no bus
// traffic. On failure *value is left as it was.
#define LIBUSB_DESCRIPTOR_GETTER(name, type, field) \
    OVDUsbReturn CUSBDevice::name(type* value) \
    { \
        if (!value) \
            return OVDUsb_BadArgument; \
        libusb_device_descriptor d; \
        const int result = libusb_get_device_descriptor(device, &d); \
        if (result != LIBUSB_SUCCESS) \
            return LibusbErrorToOVDUsbReturn(result); \
        *value = d.field; \
        return OVDUsb_Success; \
    }

LIBUSB_DESCRIPTOR_GETTER(GetDeviceClass, uint8_t, bDeviceClass)
LIBUSB_DESCRIPTOR_GETTER(GetDeviceProduct, uint16_t, idProduct)
LIBUSB_DESCRIPTOR_GETTER(GetDeviceProtocol, uint8_t, bDeviceProtocol)
LIBUSB_DESCRIPTOR_GETTER(GetDeviceReleaseNumber, uint16_t, bcdDevice)
LIBUSB_DESCRIPTOR_GETTER(GetDeviceSubClass, uint8_t, bDeviceSubClass)
LIBUSB_DESCRIPTOR_GETTER(GetDeviceVendor, uint16_t, idVendor)
LIBUSB_DESCRIPTOR_GETTER(GetNumberOfConfigurations, uint8_t, bNumConfigurations)

#undef LIBUSB_DESCRIPTOR_GETTER

OVDUsbReturn CUSBDevice::GetDeviceSpeed(uint8_t* value)
{
    if (!value)
        return OVDUsb_BadArgument;
    *value = SpeedCodeFromLibusb(libusb_get_device_speed(device));
    return OVDUsb_Success;
}

OVDUsbReturn CUSBDevice::GetLocationID(uint32_t* value)
{
    if (!value)
        return OVDUsb_BadArgument;
    // USB allows a path of at most 7 ports, so 8 entries are enough. A negative count is an error
    // code and is passed on as 0 ports.
    uint8_t ports[8] = {};
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    *value = LocationIdFromPorts(libusb_get_bus_number(device), ports, count > 0 ? count : 0);
    return OVDUsb_Success;
}

OVDUsbReturn CUSBDevice::GetDeviceSerialNumber(uint16_t* buffer, uint32_t* length)
{
    if (!buffer || !length)
        return OVDUsb_BadArgument;
    libusb_device_descriptor d;
    const int result = libusb_get_device_descriptor(device, &d);
    if (result != LIBUSB_SUCCESS)
        return LibusbErrorToOVDUsbReturn(result);
    // A string needs a handle: borrow one when the device is not open.
    libusb_device_handle* h = handle();
    // Kept apart from openHandle, so borrowing does not make the device look open to other calls.
    libusb_device_handle* temporary = nullptr;
    if (!h) {
        const int opened = libusb_open(device, &temporary);
        if (opened != LIBUSB_SUCCESS)
            return LibusbErrorToOVDUsbReturn(opened);
        h = temporary;
    }
    const OVDUsbReturn read = ReadSerialNumberString(
        [this, h](OVDUsb_DevRequest& request) { return transfer(h, request); }, d.iSerialNumber, buffer, length);
    // Only a handle opened here is closed, whether or not the read succeeded; an already open one
    // stays with its owner.
    if (temporary)
        libusb_close(temporary);
    return read;
}

OVDUsbReturn CUSBDevice::SetConfigurationByIndex(uint8_t index)
{
    uint8_t count = 0;
    const OVDUsbReturn counted = GetNumberOfConfigurations(&count);
    if (counted != OVDUsb_Success)
        return counted;
    // index counts from 0, so a device with 2 configurations accepts 0 and 1.
    if (index >= count)
        return OVDUsb_ConfigNotFound;
    libusb_device_handle* h = handle();
    if (!h)
        return OVDUsb_NotOpen;
    libusb_config_descriptor* config = nullptr;
    int result = libusb_get_config_descriptor(device, index, &config);
    if (result != LIBUSB_SUCCESS)
        return LibusbErrorToOVDUsbReturn(result);
    // The device is addressed by this value, not by the index; index 0 often carries value 1. It
    // is copied out because the descriptor is freed next.
    const int value = config->bConfigurationValue;
    libusb_free_config_descriptor(config);
    // On Linux selecting the active configuration again resets the device: only when it differs.
    int current = -1;
    result = libusb_get_configuration(h, &current);
    if (result != LIBUSB_SUCCESS)
        return LibusbErrorToOVDUsbReturn(result);
    if (current != value) {
        result = libusb_set_configuration(h, value);
        if (result != LIBUSB_SUCCESS)
            return LibusbErrorToOVDUsbReturn(result);
    }
    // Reached also when the configuration was already active, so GetConfigurationIndex() works
    // after any successful call.
    configurationIndex = index;
    return OVDUsb_Success;
}

OVDUsbReturn CUSBDevice::USBDeviceOpen()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    // Opens do not nest: a second one succeeds on the same handle, and a single USBDeviceClose()
    // ends both.
    if (openHandle)
        return OVDUsb_Success;
    const int result = libusb_open(device, &openHandle);
    if (result != LIBUSB_SUCCESS) {
        // A non-null pointer counts as open everywhere else, so null is restored whatever the
        // failed call left behind.
        openHandle = nullptr;
        return LibusbErrorToOVDUsbReturn(result);
    }
    // Kernel drivers bound to an interface step aside while we hold it.
    libusb_set_auto_detach_kernel_driver(openHandle, 1);
    return OVDUsb_Success;
}

OVDUsbReturn CUSBDevice::USBDeviceClose()
{
    std::lock_guard<std::mutex> lock(handleMutex);
    if (!openHandle)
        return OVDUsb_NotOpen;
    libusb_close(openHandle);
    openHandle = nullptr;
    return OVDUsb_Success;
}

OVDUsbReturn CUSBDevice::USBDeviceReset()
{
    libusb_device_handle* h = handle();
    if (!h)
        return OVDUsb_NotOpen;
    return LibusbErrorToOVDUsbReturn(libusb_reset_device(h));
}

OVDUsbReturn CUSBDevice::CreateInterfaceIterator(OVDUsb_FindInterfaceRequest* request,
                                                 IUSBInterfaceIterator** iterator)
{
    if (!iterator)
        return OVDUsb_BadArgument;
    *iterator = nullptr;
    std::vector<LibusbInterfaceSetting> found;
    libusb_config_descriptor* config = nullptr;
    // An unconfigured device has no interfaces.
    if (libusb_get_active_config_descriptor(device, &config) == LIBUSB_SUCCESS) {
        // The descriptor is freed before the iterator uses the matches, so they must hold their
        // own copies of what they need. No match still yields a valid, empty iterator.
        found = MatchInterfaces(config, request);
        libusb_free_config_descriptor(config);
    }
    auto* created = new (std::nothrow) CUSBInterfaceIterator(this, std::move(found));
    if (!created)
        return OVDUsb_Error;
    *iterator = created;
    return OVDUsb_Success;
}

} // namespace OVD::USB
