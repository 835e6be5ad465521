#pragma once
// The libusb binding of the platform device.

#include "iusbdevice.h"
#include "refcounted_p.h"

#include <atomic>
#include <memory>
#include <mutex>

struct libusb_device;
struct libusb_device_handle;

namespace OVD::USB {

class DeliveryContext;
class LibusbRuntime;

class CUSBDevice final : public RefCounted<IUSBDevice> {
public:
    // Takes its own libusb reference on device.
    CUSBDevice(libusb_device* device, std::shared_ptr<LibusbRuntime> runtime, std::shared_ptr<DeliveryContext> delivery);
    bool isValid() const { return device != nullptr; }

    OVDUsbReturn DeviceRequest(OVDUsb_DevRequest* request) override;
    OVDUsbReturn GetConfigurationIndex(uint8_t* index) override;
    OVDUsbReturn GetDeviceClass(uint8_t* value) override;
    OVDUsbReturn GetDeviceProduct(uint16_t* value) override;
    OVDUsbReturn GetDeviceProtocol(uint8_t* value) override;
    OVDUsbReturn GetDeviceReleaseNumber(uint16_t* value) override;
    OVDUsbReturn GetDeviceSpeed(uint8_t* value) override;
    OVDUsbReturn GetDeviceSubClass(uint8_t* value) override;
    OVDUsbReturn GetDeviceVendor(uint16_t* value) override;
    OVDUsbReturn GetDeviceSerialNumber(uint16_t* buffer, uint32_t* length) override;
    OVDUsbReturn GetLocationID(uint32_t* value) override;
    OVDUsbReturn GetNumberOfConfigurations(uint8_t* value) override;
    OVDUsbReturn SetConfigurationByIndex(uint8_t index) override;
    OVDUsbReturn USBDeviceOpen() override;
    OVDUsbReturn USBDeviceClose() override;
    OVDUsbReturn USBDeviceReset() override;
    OVDUsbReturn CreateInterfaceIterator(OVDUsb_FindInterfaceRequest* request,
                                         IUSBInterfaceIterator** iterator) override;

    // The open handle, or null.
    libusb_device_handle* handle() const;
    // Once libusb has said the device is gone (a transfer's "no device", or its removal), nothing
    // is sent to it again: every later transfer fails at once with OVDUsb_NoDevice. A device
    // that comes back is a new enumeration and a new object.
    bool isGone() const { return gone.load(); }
    void markGone() { gone.store(true); }
    // The mapped result of a libusb call on this device, noting a gone device.
    OVDUsbReturn result(int libusbResult);
    libusb_device* libusbDevice() const { return device; }
    const std::shared_ptr<LibusbRuntime>& runtime() const { return usb; }
    const std::shared_ptr<DeliveryContext>& delivery() const { return context; }

private:
    ~CUSBDevice() override;
    OVDUsbReturn transfer(libusb_device_handle* handle, OVDUsb_DevRequest& request);

    libusb_device* device;
    const std::shared_ptr<LibusbRuntime> usb;
    const std::shared_ptr<DeliveryContext> context;
    mutable std::mutex handleMutex;
    libusb_device_handle* openHandle = nullptr;
    uint32_t configurationIndex = 0xFFFFFFFF;
    std::atomic<bool> gone{false};
};

} // namespace OVD::USB
