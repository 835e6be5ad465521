#pragma once
// Device notification over libusb hotplug. The callback is registered with enumeration, so the
// devices already attached are reported on the calling thread before the install returns;
// later arrivals and removals are queued by libusb's event thread and reported on the delivery
// thread through its event loop. Arrivals are reported once per device; a removal of a device
// that was never reported is ignored. Returns null when libusb cannot start or has no hotplug.

#include "ovdusbnotification.h"

namespace OVD::USB {

_OVDUsb_Notifier* InstallLibusbNotification(OVDUsb_DeviceCallback added, void* addedRefcon,
                                            OVDUsb_DeviceCallback removed, void* removedRefcon,
                                            const OVDUsb_DeviceMatch* match, OVDUsb_DeliveryContext context);

} // namespace OVD::USB
