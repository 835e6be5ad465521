#pragma once
// The platform device of the simulated bus: one attachment of a simulated USB function, seen
// the way an operating system sees it (descriptors cached at enumeration, exclusive open).

#include "iusbdevice.h"
#include "refcounted_p.h"
#include "simulatedbus.h"

#include <memory>

namespace OVD::USB {

class DeliveryContext;

OVDUsbReturn SimStatusToOVDUsbReturn(Sim::Status status);

class SimUSBDevice final : public RefCounted<IUSBDevice> {
public:
    SimUSBDevice(Sim::SimulatedBus::AttachmentPtr attachment, std::shared_ptr<DeliveryContext> delivery);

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

    const Sim::SimulatedBus::AttachmentPtr& attachment() const { return bus; }
    const std::shared_ptr<DeliveryContext>& delivery() const { return context; }
    bool isOpen() const;
    // The host's turnaround before a transfer it starts in answer to a completion.
    void hostTurnaround() const;

private:
    ~SimUSBDevice() override;
    OVDUsbReturn control(OVDUsb_DevRequest& request);

    const Sim::SimulatedBus::AttachmentPtr bus;
    const std::shared_ptr<DeliveryContext> context;
    const Sim::DeviceDescriptor descriptor;
    const std::vector<Sim::InterfaceDescriptor> interfaceList;
    const Sim::Speed speed;
    uint32_t configurationIndex = 0xFFFFFFFF;
    bool open = false;
};

} // namespace OVD::USB
