#pragma once
// Arrival and removal notification for USB devices whose vendor and product ids are in the
// given lists.
//
// The delivery context is the thread whose Qt event loop receives later arrivals, removals and
// asynchronous pipe completions; null means the calling thread. Devices already attached are
// reported on the calling thread before the install returns. The device passed to the arrival
// callback belongs to the layer: a receiver that keeps it takes its own reference. The removal
// callback gets the same object; the layer drops its reference right after the callback.
// Uninstalling reports no removals. Install and uninstall from the delivery thread.

#include "ovdusbtypes.h"

class QThread;

namespace OVD::USB {

struct _OVDUsb_Notifier;
using OVDUsb_DeliveryContext = QThread*;

_OVDUsb_Notifier* OVDUsb_InstallDeviceNotification(OVDUsb_DeviceCallback added, void* addedRefcon,
                                                   OVDUsb_DeviceCallback removed, void* removedRefcon,
                                                   const OVDUsb_DeviceMatch* match,
                                                   OVDUsb_DeliveryContext context);

// A null handle is ignored.
void OVDUsb_UninstallDeviceNotification(_OVDUsb_Notifier* notifier);

// Starts, on a thread of its own, what the backend needs before its first notification can be
// installed (the simulator makes its preset devices), so that the install finds it ready.
// Optional; the install does it itself when it was not called.
void OVDUsb_PrepareBackend();

} // namespace OVD::USB
