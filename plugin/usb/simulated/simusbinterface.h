#pragma once
// An interface of a simulated device with its bulk pipes. Asynchronous transfers run at once
// and complete on the delivery thread's event loop.

#include "iusbinterface.h"
#include "refcounted_p.h"
#include "simusbtypes.h"

namespace OVD::USB {

class SimUSBDevice;

class SimUSBInterface final : public RefCounted<IUSBInterface> {
public:
    SimUSBInterface(SimUSBDevice* device, const Sim::InterfaceDescriptor& descriptor);

    OVDUsbReturn GetInterfaceClass(uint8_t* value) override;
    OVDUsbReturn GetInterfaceNumber(uint8_t* value) override;
    OVDUsbReturn GetInterfaceProtocol(uint8_t* value) override;
    OVDUsbReturn GetInterfaceSubClass(uint8_t* value) override;
    OVDUsbReturn GetNumEndpoints(uint8_t* value) override;
    OVDUsbReturn GetPipeProperties(uint8_t pipeRef, uint8_t* direction, uint8_t* transferType,
                                   uint16_t* maxPacketSize, uint8_t* interval) override;
    OVDUsbReturn ClearPipeStallBothEnds(uint8_t pipeRef) override;
    OVDUsbReturn ReadPipe(uint8_t pipeRef, void* buffer, uint32_t* size, uint32_t noDataTimeout,
                          uint32_t completionTimeout) override;
    OVDUsbReturn WritePipe(uint8_t pipeRef, const void* buffer, uint32_t size, uint32_t noDataTimeout,
                           uint32_t completionTimeout) override;
    OVDUsbReturn ReadPipeAsync(uint8_t pipeRef, void* buffer, uint32_t size, OVDUsb_AsyncCallback callback,
                               void* user) override;
    OVDUsbReturn WritePipeAsync(uint8_t pipeRef, const void* buffer, uint32_t size, OVDUsb_AsyncCallback callback,
                                void* user) override;
    OVDUsbReturn USBInterfaceOpen() override;
    OVDUsbReturn USBInterfaceClose() override;

private:
    ~SimUSBInterface() override;
    OVDUsbReturn pipe(uint8_t pipeRef, bool wantIn, const Sim::EndpointDescriptor*& endpoint) const;
    void complete(OVDUsb_AsyncCallback callback, void* user, OVDUsbReturn result, uint32_t bytes);

    SimUSBDevice* device;
    const Sim::InterfaceDescriptor descriptor;
    bool open = false;
};

} // namespace OVD::USB
