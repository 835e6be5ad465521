#pragma once
// A reference-counted USB device: control requests on the default pipe, descriptors,
// open/close and configuration. Created with a count of 1.

#include "ovdusbtypes.h"

namespace OVD::USB {

class IUSBInterfaceIterator;

class IUSBDevice {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual OVDUsbReturn DeviceRequest(OVDUsb_DevRequest* request) = 0;
    virtual OVDUsbReturn GetConfigurationIndex(uint8_t* index) = 0;
    virtual OVDUsbReturn GetDeviceClass(uint8_t* value) = 0;
    virtual OVDUsbReturn GetDeviceProduct(uint16_t* value) = 0;
    virtual OVDUsbReturn GetDeviceProtocol(uint8_t* value) = 0;
    virtual OVDUsbReturn GetDeviceReleaseNumber(uint16_t* value) = 0;
    virtual OVDUsbReturn GetDeviceSpeed(uint8_t* value) = 0;
    virtual OVDUsbReturn GetDeviceSubClass(uint8_t* value) = 0;
    virtual OVDUsbReturn GetDeviceVendor(uint16_t* value) = 0;
    // The serial-number string as UTF-16 code units; *length is the buffer size on entry.
    virtual OVDUsbReturn GetDeviceSerialNumber(uint16_t* buffer, uint32_t* length) = 0;
    virtual OVDUsbReturn GetLocationID(uint32_t* value) = 0;
    virtual OVDUsbReturn GetNumberOfConfigurations(uint8_t* value) = 0;
    virtual OVDUsbReturn SetConfigurationByIndex(uint8_t index) = 0;
    virtual OVDUsbReturn USBDeviceOpen() = 0;
    virtual OVDUsbReturn USBDeviceClose() = 0;
    virtual OVDUsbReturn USBDeviceReset() = 0;
    virtual OVDUsbReturn CreateInterfaceIterator(OVDUsb_FindInterfaceRequest* request,
                                                 IUSBInterfaceIterator** iterator) = 0;
    virtual ~IUSBDevice() = default;
};

} // namespace OVD::USB
