/*
 * Turns plug and unplug events of the simulated bus into umockdev devices and keeps one record per
 * attachment. The constructor subscribes to the bus, and from then on deviceAttached appends a
 * record and installs it, while deviceDetached unplugs it but leaves it in the list until collect
 * drops it. The mutex guards the records, the options and the failure text; calls that may block
 * or take long, such as install, unplug and destruction, are made after it is released. The first
 * failure is kept and makes isReady false for good.
 */
#include "usbfsemulator.h"

#include <umockdev.h>

#include <link.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace UsbfsEmulation {

namespace {

// Bus and device numbers are never reused in a process: libusb knows a device by the pair.
std::mutex s_numberMutex;
unsigned s_nextNumber = 0;

// 126 addresses per bus, 2 to 127, so the address stays within USB's seven bits: n = 0 gives bus 1
// address 2, n = 125 gives bus 1 address 127, and n = 126 moves on to bus 2 address 2.
void nextAddress(uint8_t& bus, uint8_t& address)
{
    std::lock_guard<std::mutex> lock(s_numberMutex);
    const unsigned n = s_nextNumber++;
    bus = static_cast<uint8_t>(1 + n / 126);
    address = static_cast<uint8_t>(2 + n % 126);
}

int findPreload(dl_phdr_info* info, size_t, void* found)
{
    // A loaded object may have no name. Returning 0 lets the walk go on; a non-zero value would
    // end it.
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libumockdev-preload"))
        *static_cast<bool*>(found) = true;
    return 0;
}

} // namespace

bool UsbfsEmulator::preloadActive(std::string* why)
{
    bool found = false;
    dl_iterate_phdr(&findPreload, &found);
    if (!found && why)
        *why = "the umockdev preload library is not loaded: run the test through ctest, or with "
               "LD_PRELOAD=libumockdev-preload.so.0 (after the sanitizer's runtime, if any); "
               "Debian package umockdev";
    return found;
}

UsbfsEmulator::UsbfsEmulator(std::shared_ptr<OVD::Sim::SimulatedBus> bus) : simulatedBus(std::move(bus))
{
    // Returning here leaves testbed null, which is what tells the destructor that there is no
    // listener to remove and nothing to unplug.
    if (!preloadActive(&failure))
        return;
    testbed = umockdev_testbed_new();
    if (!testbed) {
        failure = "umockdev could not make a testbed";
        return;
    }
    simulatedBus->addListener(this);
    for (const auto& attachment : simulatedBus->attachments())
        deviceAttached(attachment);
}

UsbfsEmulator::~UsbfsEmulator()
{
    if (!testbed)
        return;
    // The listener goes first, so that no new record is added once the list has been taken.
    simulatedBus->removeListener(this);
    std::vector<DevicePtr> list;
    {
        std::lock_guard<std::mutex> lock(mutex);
        list.swap(records);
    }
    for (const DevicePtr& device : list)
        device->unplug();
    // A client that still holds a node after this is a test that leaked a device; give it a
    // moment rather than pull the node from under it.
    for (int i = 0; i < 200; ++i) {
        bool open = false;
        for (const DevicePtr& device : list)
            open = open || !device->isFinished();
        if (!open)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The devices hold a plain pointer to the testbed, so they are dropped before its reference
    // is.
    list.clear();
    g_object_unref(testbed);
}

bool UsbfsEmulator::isReady(std::string* why) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (why)
        *why = failure;
    return testbed && failure.empty();
}

void UsbfsEmulator::setOptions(const Options& options)
{
    std::lock_guard<std::mutex> lock(mutex);
    next = options;
}

UsbfsEmulator::Options UsbfsEmulator::options() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return next;
}

UsbfsEmulator::DevicePtr UsbfsEmulator::deviceFor(const std::shared_ptr<OVD::Sim::SimulatedUsbDevice>& device) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if ((*it)->attachment()->device() == device)
            return *it;
    }
    return nullptr;
}

std::vector<UsbfsEmulator::DevicePtr> UsbfsEmulator::devices() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return records;
}

void UsbfsEmulator::collect()
{
    std::vector<DevicePtr> finished;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = records.begin(); it != records.end();) {
            if ((*it)->isFinished()) {
                finished.push_back(*it);
                it = records.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroyed outside the lock: each waits for its own thread.
    finished.clear();
}

bool UsbfsEmulator::waitUntilClosed(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool open = false;
        // devices() returns a copy, so the bus can go on plugging and unplugging while this polls.
        for (const DevicePtr& device : devices())
            open = open || (device->isUnplugged() && !device->isFinished());
        if (!open)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void UsbfsEmulator::deviceAttached(const OVD::Sim::SimulatedBus::AttachmentPtr& attachment)
{
    uint8_t bus = 0;
    uint8_t address = 0;
    nextAddress(bus, address);
    // options() takes the mutex itself, and the mutex is not recursive, so this call has to stay
    // outside the block below.
    const auto device = std::make_shared<EmulatedUsbDevice>(testbed, testbedMutex, attachment, bus, address, options());
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(device);
    }
    std::string error;
    if (!device->install(error)) {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure.empty())
            failure = error;
    }
}

void UsbfsEmulator::deviceDetached(const OVD::Sim::SimulatedBus::AttachmentPtr& attachment)
{
    DevicePtr gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const DevicePtr& device : records) {
            // Compared by attachment, not by device: a device plugged in again has a newer record
            // that must not be unplugged here.
            if (device->attachment() == attachment)
                gone = device;
        }
    }
    if (gone)
        gone->unplug();
}

} // namespace UsbfsEmulation
