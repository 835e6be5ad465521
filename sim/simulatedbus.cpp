/*
 * Keeps a table of ports, each with a device and its current attachment, and turns plugging,
 * unplugging and reboots into new attachments and listener calls. Host transfers enter through an
 * Attachment, which passes them to the device and then carries out any bus action the device asked
 * for. The table changes under the bus mutex, and listeners are told afterwards under a separate
 * notify lock. The bus mutex is recursive because attach runs with it held and calls timeSource,
 * which takes it again.
 */
#include "simulatedbus.h"

#include <algorithm>

namespace OVD::Sim {

namespace {

std::mutex s_installMutex;
std::shared_ptr<SimulatedBus> s_installedBus;

} // namespace

// ---- attachment -----------------------------------------------------------------------------

SimulatedBus::Attachment::Attachment(uint64_t id, uint32_t location, std::shared_ptr<SimulatedUsbDevice> device,
                                     std::weak_ptr<SimulatedBus> bus)
    : attachmentId(id), locationId(location), function(std::move(device)), owner(std::move(bus))
{
}

// Runs after the device has returned from the transfer, on the caller's thread. That matters
// because a bus action can power the device off and on, and a device such as SimulatedPixavon
// takes its own lock for that.
Status SimulatedBus::Attachment::finish(Status status)
{
    const SimulatedUsbDevice::BusAction action = function->takeBusAction();
    if (action != SimulatedUsbDevice::BusAction::None) {
        // The bus owns its attachments, so they refer back to it weakly to avoid a cycle. If the
        // bus is gone, the action is dropped.
        if (auto bus = owner.lock())
            bus->performBusAction(function, action);
    }
    // A transfer that succeeded stays Ok even if its own action ended the attachment, as with a
    // reboot request. Any other result becomes NoDevice once the connection is gone.
    return connected.load() ? status : (status == Status::Ok ? Status::Ok : Status::NoDevice);
}

Status SimulatedBus::Attachment::control(const SetupPacket& setup, uint8_t* data, uint32_t& transferred)
{
    // Set before the connection check so that a refused transfer also reports zero bytes.
    transferred = 0;
    if (!connected.load())
        return Status::NoDevice;
    return finish(function->control(setup, data, transferred));
}

Status SimulatedBus::Attachment::bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& done,
                                         uint32_t timeoutMs, bool queued)
{
    done = 0;
    if (!connected.load())
        return Status::NoDevice;
    return finish(function->bulkOut(endpoint, data, length, done, timeoutMs, queued));
}

Status SimulatedBus::Attachment::bulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received,
                                        uint32_t timeoutMs, bool queued)
{
    received = 0;
    if (!connected.load())
        return Status::NoDevice;
    return finish(function->bulkIn(endpoint, data, length, received, timeoutMs, queued));
}

Status SimulatedBus::Attachment::clearHalt(uint8_t endpoint)
{
    if (!connected.load())
        return Status::NoDevice;
    return finish(function->clearHalt(endpoint));
}

Status SimulatedBus::Attachment::reset()
{
    if (!connected.load())
        return Status::NoDevice;
    // A bus reset does not go through reenumerate, so the attachment keeps its id and location.
    function->busReset();
    return Status::Ok;
}

// ---- bus ------------------------------------------------------------------------------------

SimulatedBus::SimulatedBus() : times(std::make_shared<SteadyTimeSource>()) {}

// Hosts may still hold attachments after the bus has gone; marking them disconnected makes them
// answer NoDevice. Listeners are not told.
SimulatedBus::~SimulatedBus()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (Slot& slot : ports) {
        if (slot.attachment)
            slot.attachment->connected.store(false);
    }
}

// The returned pointer shares ownership, so the caller's bus stays alive even if another is
// installed meanwhile.
std::shared_ptr<SimulatedBus> SimulatedBus::installed()
{
    std::lock_guard<std::mutex> lock(s_installMutex);
    return s_installedBus;
}

void SimulatedBus::install(std::shared_ptr<SimulatedBus> bus)
{
    // Declared outside the locked scope so that the old bus, if this was its last owner, is
    // destroyed after the install lock is released.
    std::shared_ptr<SimulatedBus> previous;
    {
        std::lock_guard<std::mutex> lock(s_installMutex);
        previous = std::move(s_installedBus);
        s_installedBus = std::move(bus);
    }
}

// The caller holds the bus mutex. The device gets its clock before it is powered on, and is
// powered on before an attachment to it exists.
void SimulatedBus::attach(Slot& slot)
{
    slot.device->setTimeSource(timeSource());
    slot.device->powerOn();
    // Bus 20, the port in the first port nibble, as the host's location ids count them; past 15
    // ports the device sits behind a hub on port 15.
    const uint32_t port = slot.port;
    // Port 3 gives 0x14300000, port 15 gives 0x14F00000 and port 16 gives 0x14F20000.
    const uint32_t location = 0x14000000u | (port <= 15 ? port << 20 : 15u << 20 | ((port - 14) & 0x0F) << 16);
    // weak_from_this yields a usable pointer only when the bus itself is held by a shared_ptr;
    // otherwise finish could not reach it. The counter gives each enumeration its own id.
    slot.attachment = AttachmentPtr(new Attachment(nextAttachmentId++, location, slot.device, weak_from_this()));
}

// The caller holds the bus mutex and passes the result to notifyDetached after releasing it. The
// attachment is disconnected before the power goes, so new transfers are refused first.
SimulatedBus::AttachmentPtr SimulatedBus::detachLocked(Slot& slot)
{
    AttachmentPtr gone = std::move(slot.attachment);
    slot.attachment.reset();
    if (gone) {
        gone->connected.store(false);
        slot.device->powerOff();
    }
    return gone;
}

void SimulatedBus::plug(const std::shared_ptr<SimulatedUsbDevice>& device)
{
    if (!device)
        return;
    AttachmentPtr attached;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // A device already on the bus keeps its slot, and the second plug does nothing.
        for (const Slot& slot : ports) {
            if (slot.device == device)
                return;
        }
        Slot slot;
        slot.device = device;
        // Port numbers are not reused: a device unplugged and plugged again gets a new location,
        // while a re-enumerated one keeps its own.
        slot.port = nextPort++;
        attach(slot);
        attached = slot.attachment;
        ports.push_back(std::move(slot));
    }
    notifyAttached(attached);
}

void SimulatedBus::unplug(const std::shared_ptr<SimulatedUsbDevice>& device)
{
    AttachmentPtr gone;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        auto it = std::find_if(ports.begin(), ports.end(), [&](const Slot& slot) { return slot.device == device; });
        if (it == ports.end())
            return;
        gone = detachLocked(*it);
        ports.erase(it);
    }
    if (gone)
        notifyDetached(gone);
}

void SimulatedBus::unplugAll()
{
    // devices returns a copy, so unplug can erase from the port table during this loop.
    for (const auto& device : devices())
        unplug(device);
}

void SimulatedBus::reenumerate(const std::shared_ptr<SimulatedUsbDevice>& device)
{
    AttachmentPtr gone;
    AttachmentPtr attached;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        auto it = std::find_if(ports.begin(), ports.end(), [&](const Slot& slot) { return slot.device == device; });
        if (it == ports.end())
            return;
        // Both steps happen under one lock, so no other thread finds the slot without an
        // attachment. The port stays the same, and with it the location; only the id is new.
        gone = detachLocked(*it);
        attach(*it);
        attached = it->attachment;
    }
    // Listeners hear of the old attachment leaving before the new one arrives.
    if (gone)
        notifyDetached(gone);
    notifyAttached(attached);
}

void SimulatedBus::performBusAction(const std::shared_ptr<SimulatedUsbDevice>& device,
                                    SimulatedUsbDevice::BusAction action)
{
    if (action == SimulatedUsbDevice::BusAction::Reenumerate)
        reenumerate(device);
    else if (action == SimulatedUsbDevice::BusAction::Unplug)
        unplug(device);
}

std::vector<SimulatedBus::AttachmentPtr> SimulatedBus::attachments() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<AttachmentPtr> list;
    for (const Slot& slot : ports) {
        if (slot.attachment)
            list.push_back(slot.attachment);
    }
    return list;
}

std::vector<std::shared_ptr<SimulatedUsbDevice>> SimulatedBus::devices() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<std::shared_ptr<SimulatedUsbDevice>> list;
    for (const Slot& slot : ports)
        list.push_back(slot.device);
    return list;
}

// Gives null for a device that is not on the bus.
SimulatedBus::AttachmentPtr SimulatedBus::attachmentOf(const std::shared_ptr<SimulatedUsbDevice>& device) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const Slot& slot : ports) {
        if (slot.device == device)
            return slot.attachment;
    }
    return nullptr;
}

void SimulatedBus::addListener(Listener* listener)
{
    std::lock_guard<std::mutex> lock(notifyMutex);
    listeners.push_back(listener);
}

void SimulatedBus::removeListener(Listener* listener)
{
    std::lock_guard<std::mutex> lock(notifyMutex);
    // Removes every registration of this listener. Waiting for the lock lets a running
    // notification finish first. A listener must not call this or addListener from a notification,
    // because that thread already holds this non-recursive lock.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void SimulatedBus::notifyAttached(const AttachmentPtr& attachment)
{
    std::lock_guard<std::mutex> lock(notifyMutex);
    for (Listener* listener : listeners)
        listener->deviceAttached(attachment);
}

void SimulatedBus::notifyDetached(const AttachmentPtr& attachment)
{
    std::lock_guard<std::mutex> lock(notifyMutex);
    for (Listener* listener : listeners)
        listener->deviceDetached(attachment);
}

void SimulatedBus::setTimeSource(std::shared_ptr<TimeSource> source)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Null brings back the steady clock. Devices already plugged in change over at once, and later
    // ones receive the clock in attach.
    times = source ? std::move(source) : std::make_shared<SteadyTimeSource>();
    for (Slot& slot : ports)
        slot.device->setTimeSource(times);
}

std::shared_ptr<TimeSource> SimulatedBus::timeSource() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return times;
}

} // namespace OVD::Sim
