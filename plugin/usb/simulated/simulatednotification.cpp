/*
 * Reports devices on the simulated bus through the same callbacks as the platform layer's
 * notifications. Installing prepares a watch with its id filter and delivery context, then starts
 * a notifier that listens to the bus. Devices already attached go to the watch directly; later bus
 * events are posted to the delivery context first. Posted events hold the watch only weakly, so
 * uninstalling turns them into no-ops.
 */
#include "simulatednotification.h"

#include "clocktimesource.h"
#include "deliverycontext_p.h"
#include "devicewatch_p.h"
#include "simusbdevice.h"
#include "usbdiagnostics_p.h"

#include <new>

namespace OVD::USB {

namespace {

// The watch and what it needs, shared with the events queued to the delivery thread so that
// events arriving after the uninstall find nothing.
struct SimulatedWatch {
    SimulatedWatch(OVDUsb_DeviceCallback added, void* addedRefcon, OVDUsb_DeviceCallback removed, void* removedRefcon)
        : watch(added, addedRefcon, removed, removedRefcon)
    {
    }

    void deviceAdded(const Sim::SimulatedBus::AttachmentPtr& attachment)
    {
        // The attachment's id is the key, and a known key is ignored. A device that is both listed
        // at the start and announced by an event is thus reported once.
        const auto key = static_cast<DeviceWatch::Key>(attachment->id());
        if (watch.contains(key))
            return;
        const Sim::DeviceDescriptor descriptor = attachment->device()->deviceDescriptor();
        if (!watch.passes(descriptor.vendorId, descriptor.productId))
            return;
        auto* device = new (std::nothrow) SimUSBDevice(attachment, delivery);
        if (!device) {
            OVDUSB_REPORT("usbInterface invalid");
            return;
        }
        watch.deviceAdded(key, device);
    }

    void deviceRemoved(const Sim::SimulatedBus::AttachmentPtr& attachment)
    {
        const auto key = static_cast<DeviceWatch::Key>(attachment->id());
        // A known key skips the filter. An unknown one is dropped here only if its ids do not
        // match; otherwise the watch still hears of it.
        if (!watch.contains(key)) {
            const Sim::DeviceDescriptor descriptor = attachment->device()->deviceDescriptor();
            if (!watch.passes(descriptor.vendorId, descriptor.productId))
                return; // never ours
        }
        watch.deviceRemoved(key);
    }

    DeviceWatch watch;
    // Must be set before the notifier starts: new devices are given it, and bus events are posted
    // through it.
    std::shared_ptr<DeliveryContext> delivery;
};

class SimulatedNotifier final : public _OVDUsb_Notifier, public Sim::SimulatedBus::Listener {
public:
    SimulatedNotifier(std::shared_ptr<Sim::SimulatedBus> simulatedBus, std::shared_ptr<SimulatedWatch> watch)
        : bus(std::move(simulatedBus)), state(std::move(watch))
    {
    }

    ~SimulatedNotifier() override
    {
        // Unregistering comes first so that the bus posts nothing more; dropping the watch at the
        // end makes events still queued find an expired pointer.
        bus->removeListener(this);
        // No removal callbacks on uninstall.
        state->watch.releaseAll();
        state.reset();
    }

    void start()
    {
        // Listening starts before the list is read, so a device attached in between is not missed;
        // the key check removes the duplicate.
        bus->addListener(this);
        for (const auto& attachment : bus->attachments()) {
            if (attachment->isConnected())
                state->deviceAdded(attachment);
        }
    }

    void deviceAttached(const Sim::SimulatedBus::AttachmentPtr& attachment) override
    {
        // A strong pointer here would keep the watch, and its callbacks, alive past the uninstall
        // for as long as the event stays queued.
        std::weak_ptr<SimulatedWatch> weak = state;
        state->delivery->post([weak, attachment] {
            if (auto watch = weak.lock())
                watch->deviceAdded(attachment);
        });
    }

    void deviceDetached(const Sim::SimulatedBus::AttachmentPtr& attachment) override
    {
        std::weak_ptr<SimulatedWatch> weak = state;
        state->delivery->post([weak, attachment] {
            if (auto watch = weak.lock())
                watch->deviceRemoved(attachment);
        });
    }

private:
    // Shared ownership keeps the bus alive until the destructor has unregistered from it.
    const std::shared_ptr<Sim::SimulatedBus> bus;
    std::shared_ptr<SimulatedWatch> state;
};

} // namespace

_OVDUsb_Notifier* InstallSimulatedNotification(const std::shared_ptr<Sim::SimulatedBus>& bus,
                                               OVDUsb_DeviceCallback added, void* addedRefcon,
                                               OVDUsb_DeviceCallback removed, void* removedRefcon,
                                               const OVDUsb_DeviceMatch* match, OVDUsb_DeliveryContext context)
{
    if (!bus)
        return nullptr;
    // The simulated devices keep time by the layer's clock.
    bus->setTimeSource(std::make_shared<ClockTimeSource>());
    std::shared_ptr<SimulatedWatch> watch(new (std::nothrow) SimulatedWatch(added, addedRefcon, removed, removedRefcon));
    if (!watch) {
        OVDUsbReport("OVDUsb_InstallDeviceNotification", __LINE__, "NULL newNotifier");
        return nullptr;
    }
    // The filter has to be in place before start(), which tests the attached devices against it.
    if (!watch->watch.CopyDeviceMatch(match)) {
        OVDUsbReport("OVDUsb_InstallDeviceNotification", __LINE__, "CopyDeviceMatch failed");
        return nullptr;
    }
    watch->delivery = DeliveryContext::create(context);
    auto* notifier = new (std::nothrow) SimulatedNotifier(bus, watch);
    if (!notifier) {
        OVDUsbReport("OVDUsb_InstallDeviceNotification", __LINE__, "NULL newNotifier");
        return nullptr;
    }
    // Callbacks for attached devices run inside this call, before the caller has received the
    // notifier handle.
    notifier->start();
    return notifier;
}

} // namespace OVD::USB
