// The one place that picks a USB backend: the simulated bus when one is installed or
// PIXAVON_SIMULATOR names a preset (in builds with the simulated backend), libusb otherwise.

#include "devicewatch_p.h"
#include "libusb/libusbnotification.h"
#include "ovdusbnotification.h"
#ifdef PIXAVON_SIMULATED_BACKEND
#include "simulated/simulatednotification.h"
#include "simulatorpresets.h"
#endif

namespace OVD::USB {

_OVDUsb_Notifier* OVDUsb_InstallDeviceNotification(OVDUsb_DeviceCallback added, void* addedRefcon,
                                                   OVDUsb_DeviceCallback removed, void* removedRefcon,
                                                   const OVDUsb_DeviceMatch* match, OVDUsb_DeliveryContext context)
{
#ifdef PIXAVON_SIMULATED_BACKEND
    if (auto bus = Sim::SimulatorPresets::installFromEnvironment())
        return InstallSimulatedNotification(bus, added, addedRefcon, removed, removedRefcon, match, context);
#endif
    return InstallLibusbNotification(added, addedRefcon, removed, removedRefcon, match, context);
}

void OVDUsb_UninstallDeviceNotification(_OVDUsb_Notifier* notifier)
{
    delete notifier;
}

void OVDUsb_PrepareBackend()
{
#ifdef PIXAVON_SIMULATED_BACKEND
    Sim::SimulatorPresets::prepareFromEnvironment();
#endif
}

} // namespace OVD::USB
