#pragma once
// Device notification over the simulated bus. Devices already on the bus are reported before
// the install returns; later plugs and unplugs reach the delivery thread through its event loop.
// The bus is switched to the layer's clock (Clock), replacing any time source it had.

#include "ovdusbnotification.h"
#include "simulatedbus.h"

#include <memory>

namespace OVD::USB {

_OVDUsb_Notifier* InstallSimulatedNotification(const std::shared_ptr<Sim::SimulatedBus>& bus,
                                               OVDUsb_DeviceCallback added, void* addedRefcon,
                                               OVDUsb_DeviceCallback removed, void* removedRefcon,
                                               const OVDUsb_DeviceMatch* match, OVDUsb_DeliveryContext context);

} // namespace OVD::USB
