/*
 * Carries libusb hotplug events to a DeviceWatch through a locked queue. hotplugCallback looks up
 * the inbox by id, pushes the event and posts a drain, which pops events in order and creates or
 * retires CUSBDevice objects. The notifier holds the inbox by shared pointer, while the id table
 * and the posted tasks hold weak ones. The install must fill in the runtime and delivery context
 * before it registers the callback, because registration already calls back for attached devices.
 */
#include "libusbnotification.h"

#include "cusbdevice.h"
#include "deliverycontext_p.h"
#include "devicewatch_p.h"
#include "libusbruntime_p.h"
#include "usbdiagnostics_p.h"

#include <libusb.h>

#include <deque>
#include <map>
#include <mutex>
#include <new>

namespace OVD::USB {

namespace {

// Events from libusb, waiting for the delivery thread. Each queued device carries a libusb
// reference of its own.
struct HotplugInbox {
    HotplugInbox(OVDUsb_DeviceCallback added, void* addedRefcon, OVDUsb_DeviceCallback removed, void* removedRefcon)
        : watch(added, addedRefcon, removed, removedRefcon)
    {
    }

    // Events still queued here were never drained, so the reference that push took for each is
    // dropped now.
    ~HotplugInbox()
    {
        for (const Event& event : queue)
            libusb_unref_device(event.device);
    }

    struct Event {
        libusb_device* device;
        bool arrived;
    };

    void push(libusb_device* device, bool arrived)
    {
        // Taken before the event is queued: without it libusb could free the device between the
        // callback's return and the drain.
        libusb_ref_device(device);
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back({device, arrived});
    }

    // On the delivery thread (or the installing thread during the install).
    void drain()
    {
        for (;;) {
            Event event{};
            {
                // Held only for the pop, so the event thread can keep pushing while a device is
                // being created or reported.
                std::lock_guard<std::mutex> lock(queueMutex);
                if (queue.empty())
                    return;
                event = queue.front();
                queue.pop_front();
            }
            if (event.arrived)
                deviceAdded(event.device);
            else
                deviceRemoved(event.device);
            // Balances push, on every path through the handlers, and only after they have finished
            // with the pointer.
            libusb_unref_device(event.device);
        }
    }

    void deviceAdded(libusb_device* libusbDevice)
    {
        // The libusb_device address is the key, so a removal finds the entry that the arrival
        // made.
        const auto key = reinterpret_cast<DeviceWatch::Key>(libusbDevice);
        if (watch.contains(key))
            return; // reported already, by the enumeration or the event thread
        libusb_device_descriptor descriptor;
        // The filter is needed here even though libusb can filter too: unless the watch has a
        // single pair, the callback is registered for any vendor and product. An unreadable
        // descriptor drops the device without a report.
        if (libusb_get_device_descriptor(libusbDevice, &descriptor) != LIBUSB_SUCCESS ||
            !watch.passes(descriptor.idVendor, descriptor.idProduct))
            return;
        auto* device = new (std::nothrow) CUSBDevice(libusbDevice, runtime, delivery);
        if (!device || !device->isValid()) {
            OVDUSB_REPORT("usbInterface invalid");
            if (device)
                device->Release();
            return;
        }
        watch.deviceAdded(key, device);
    }

    // The downcast holds because deviceAdded puts nothing but CUSBDevice objects into this watch.
    // The device is marked gone before the watch is told of the removal.
    void deviceRemoved(libusb_device* libusbDevice)
    {
        const auto key = reinterpret_cast<DeviceWatch::Key>(libusbDevice);
        // libusb may report the removal of a device it never announced to us: ignore it.
        if (IUSBDevice* device = watch.find(key)) {
            // Whoever still holds it sends it nothing more.
            static_cast<CUSBDevice*>(device)->markGone();
            watch.deviceRemoved(key);
        }
    }

    DeviceWatch watch;
    std::shared_ptr<LibusbRuntime> runtime;
    std::shared_ptr<DeliveryContext> delivery;
    std::mutex queueMutex;
    std::deque<Event> queue;
};

// libusb's callbacks carry an id, not a pointer, so that a callback racing an uninstall finds
// nothing instead of a freed inbox.
std::mutex s_inboxMutex;
std::map<intptr_t, std::weak_ptr<HotplugInbox>> s_inboxes;
// Ids count up and are not reused, so a late callback cannot reach an inbox installed after its
// own.
intptr_t s_nextInboxId = 1;

int LIBUSB_CALL hotplugCallback(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user)
{
    std::shared_ptr<HotplugInbox> inbox;
    {
        // Released before the push and the post; the shared pointer taken here keeps the inbox
        // alive through both.
        std::lock_guard<std::mutex> lock(s_inboxMutex);
        auto it = s_inboxes.find(reinterpret_cast<intptr_t>(user));
        if (it != s_inboxes.end())
            inbox = it->second.lock();
    }
    if (!inbox)
        return 0;
    // No I/O here: only queue, and let the delivery thread do the work.
    inbox->push(device, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    // Weak, so a task that runs after the inbox is gone does nothing. Each event posts a task, but
    // one drain may empty the queue for several; the remaining tasks then find it empty and
    // return.
    std::weak_ptr<HotplugInbox> weak = inbox;
    inbox->delivery->post([weak] {
        if (auto target = weak.lock())
            target->drain();
    });
    // Zero keeps the callback registered; libusb deregisters a callback that returns non-zero.
    return 0;
}

class LibusbNotifier final : public _OVDUsb_Notifier {
public:
    LibusbNotifier(std::shared_ptr<HotplugInbox> hotplugInbox, intptr_t id)
        : inbox(std::move(hotplugInbox)), inboxId(id)
    {
    }

    // The order matters: deregistering stops new callbacks, erasing the id makes a late lookup
    // find nothing, and only then does the watch let go of its devices.
    ~LibusbNotifier() override
    {
        if (registered)
            libusb_hotplug_deregister_callback(inbox->runtime->context(), handle);
        {
            std::lock_guard<std::mutex> lock(s_inboxMutex);
            s_inboxes.erase(inboxId);
        }
        inbox->watch.releaseAll();
    }

    std::shared_ptr<HotplugInbox> inbox;
    intptr_t inboxId;
    bool registered = false;
    libusb_hotplug_callback_handle handle = 0;
};

} // namespace

_OVDUsb_Notifier* InstallLibusbNotification(OVDUsb_DeviceCallback added, void* addedRefcon,
                                            OVDUsb_DeviceCallback removed, void* removedRefcon,
                                            const OVDUsb_DeviceMatch* match, OVDUsb_DeliveryContext context)
{
    const char* reporter = "OVDUsb_InstallDeviceNotification";
    std::shared_ptr<HotplugInbox> inbox(new (std::nothrow) HotplugInbox(added, addedRefcon, removed, removedRefcon));
    if (!inbox) {
        OVDUsbReport(reporter, __LINE__, "NULL newNotifier");
        return nullptr;
    }
    if (!inbox->watch.CopyDeviceMatch(match)) {
        OVDUsbReport(reporter, __LINE__, "CopyDeviceMatch failed");
        return nullptr;
    }
    inbox->runtime = LibusbRuntime::acquire();
    // No report here, because acquire makes its own, once per process.
    if (!inbox->runtime)
        return nullptr;
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        OVDUsbReport(reporter, __LINE__, "libusb has no hotplug support");
        return nullptr;
    }
    inbox->delivery = DeliveryContext::create(context);

    intptr_t id = 0;
    {
        std::lock_guard<std::mutex> lock(s_inboxMutex);
        id = s_nextInboxId++;
        // Entered before registration, since the enumeration runs hotplugCallback inside the
        // register call and would otherwise find no inbox.
        s_inboxes[id] = inbox;
    }
    auto* notifier = new (std::nothrow) LibusbNotifier(inbox, id);
    if (!notifier) {
        std::lock_guard<std::mutex> lock(s_inboxMutex);
        s_inboxes.erase(id);
        OVDUsbReport(reporter, __LINE__, "NULL newNotifier");
        return nullptr;
    }

    // Exactly one vendor and one product: let libusb filter too.
    uint32_t vendor = 0;
    uint32_t product = 0;
    // With one pair, vendor and product go to libusb as its filter; otherwise both become
    // match-any and the watch alone decides.
    const bool single = inbox->watch.singlePair(vendor, product);
    const int result = libusb_hotplug_register_callback(
        inbox->runtime->context(),
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_ENUMERATE, single ? static_cast<int>(vendor) : LIBUSB_HOTPLUG_MATCH_ANY,
        single ? static_cast<int>(product) : LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &hotplugCallback,
        reinterpret_cast<void*>(id), &notifier->handle);
    if (result != LIBUSB_SUCCESS) {
        OVDUsbReport(reporter, __LINE__, "Add AddedNotification failed %d", result);
        // registered is still false, so the destructor skips the deregistration but still erases
        // the id.
        delete notifier;
        return nullptr;
    }
    // Set only on success, so the destructor never deregisters a handle that libusb did not give
    // out.
    notifier->registered = true;
    // The enumeration queued the attached devices on this thread: report them now.
    inbox->drain();
    return notifier;
}

} // namespace OVD::USB
