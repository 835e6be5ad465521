/*
 * Puts a simulated USB device behind a usbfs node on a umockdev testbed, so that a client can
 * drive it with ordinary ioctls. install() builds the node from a pseudo-terminal, attaches the
 * ioctl handler, starts the worker thread and adds the sysfs device. The handler thread answers
 * bookkeeping requests itself and queues URBs and device work; the worker carries them out and
 * moves finished URBs from pending to completed, where the client reaps them. The member mutex
 * guards the queues, claims and counters, testbedMutex the testbed, and the two are not held
 * together. unplug() ends queued URBs and leads to the node's hang-up.
 */
#include "emulatedusbdevice.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace UsbfsEmulation {

using OVD::Sim::SetupPacket;
using OVD::Sim::Status;

namespace {

constexpr uint8_t kUrbControl = USBDEVFS_URB_TYPE_CONTROL;
constexpr uint8_t kUrbBulk = USBDEVFS_URB_TYPE_BULK;
constexpr uint8_t kUrbInterrupt = USBDEVFS_URB_TYPE_INTERRUPT;
// How long a NAKed bulk IN waits before the device is asked again.
constexpr auto kNakRetry = std::chrono::milliseconds(5);
// The host's patience with a bulk OUT the device is slow to take (the device may be busy
// programming the previous one).
constexpr uint32_t kBulkOutTimeoutMs = 7000;
// How long an unplug waits for the transfer the device is working on.
constexpr auto kUnplugWait = std::chrono::seconds(5);

// Two lower-case digits per byte, high half first: 0x2A gives "2a".
std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Pads with zeros as the names under /dev/bus/usb are padded: 7 gives "007".
std::string threeDigits(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03u", value);
    return text;
}

std::string fourHex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Two-byte fields go out low byte first, the cast dropping the high one: vendor 0x2A7C becomes
// 0x7C, 0x2A. The leading 18 is the descriptor's own length, so the list has to keep exactly 18
// entries.
std::vector<uint8_t> deviceDescriptorBytes(const OVD::Sim::DeviceDescriptor& d)
{
    return {18,
            1,
            static_cast<uint8_t>(d.bcdUSB),
            static_cast<uint8_t>(d.bcdUSB >> 8),
            d.deviceClass,
            d.deviceSubClass,
            d.deviceProtocol,
            d.maxPacketSize0,
            static_cast<uint8_t>(d.vendorId),
            static_cast<uint8_t>(d.vendorId >> 8),
            static_cast<uint8_t>(d.productId),
            static_cast<uint8_t>(d.productId >> 8),
            static_cast<uint8_t>(d.bcdDevice),
            static_cast<uint8_t>(d.bcdDevice >> 8),
            d.iManufacturer,
            d.iProduct,
            d.iSerialNumber,
            d.numConfigurations};
}

} // namespace

// One client URB from its submission until it is reaped. It is shared because run() still works on
// it while the queues change hands. inProgress marks the URB the device is working on with the
// mutex released; naked marks one the device had no data for, which waits for the next retry.
struct EmulatedUsbDevice::Urb {
    UMockdevIoctlData* header = nullptr; // struct usbdevfs_urb, resolved
    UMockdevIoctlData* data = nullptr;   // its buffer, resolved (null when empty)
    // The URB's address in the client's memory, by which discardUrb() finds it again.
    gulong clientAddress = 0;
    uint8_t type = 0;
    uint8_t endpoint = 0;
    int length = 0;
    bool inProgress = false;
    bool naked = false;
    int status = 0;
    int actual = 0;
    // What the device reads (OUT) or writes (IN). The resolved copy belongs to the handler
    // thread, which writes it back to the client; the device thread works on this one.
    std::vector<uint8_t> buffer;

    ~Urb()
    {
        if (data)
            umockdev_ioctl_data_unref(data);
        if (header)
            umockdev_ioctl_data_unref(header);
    }
    // URBs of one pipe are served in order; the control pipe is one pipe for both directions.
    int pipe() const { return type == kUrbControl ? 0x100 : endpoint; }
    uint8_t* bytes() { return buffer.data(); }
};

// Only stores its arguments and derives the sysfs path: bus 1 and address 4 give a path ending in
// /usb1/1-4. Nothing appears on the testbed before install().
EmulatedUsbDevice::EmulatedUsbDevice(UMockdevTestbed* bed, std::mutex& bedMutex, Attachment attachment, uint8_t bus,
                                     uint8_t deviceAddress, const Options& deviceOptions)
    : testbed(bed),
      testbedMutex(bedMutex),
      device(std::move(attachment)),
      busNum(bus),
      address(deviceAddress),
      options(deviceOptions),
      driver(deviceOptions.kernelDriver)
{
    // A sysfs name of its own for every attachment, so that a record still open by its client
    // never collides with the device's next enumeration.
    devicePath = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(busNum) + "/" + std::to_string(busNum) + "-" +
                 std::to_string(address);
}

// Must not run on the worker, which it joins. The worker ends first, so that no job or transfer
// uses the device or the testbed while they are taken apart.
EmulatedUsbDevice::~EmulatedUsbDevice()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
    hangUp();
    std::lock_guard<std::mutex> bed(testbedMutex);
    if (handler) {
        if (options.accessible)
            umockdev_testbed_detach_ioctl(testbed, node().c_str(), nullptr);
        // The signals carry a raw this, and the unref below need not drop the last reference to
        // the handler, so they are disconnected first.
        g_signal_handlers_disconnect_by_data(handler, this);
        g_object_unref(handler);
        handler = nullptr;
    }
    if (!nodeFile.empty())
        unlink(nodeFile.c_str());
    // unplug() has already taken the sysfs entry away when the flag is set.
    if (!unplugged)
        umockdev_testbed_remove_device(testbed, sysfsPath().c_str());
    for (UMockdevIoctlClient* client : clients)
        g_object_unref(client);
    clients.clear();
    pending.clear();
    completed.clear();
}

// The path as the client sees it: bus 1 and address 4 give /dev/bus/usb/001/004. install() puts
// the testbed's root directory in front to get the real file.
std::string EmulatedUsbDevice::node() const
{
    return "/dev/bus/usb/" + threeDigits(busNum) + "/" + threeDigits(address);
}

// On failure it returns false with the reason in error and leaves what it has acquired in the
// members, for the destructor to give back. The node, the handler and the worker are ready before
// the sysfs device is added, because a client may open the node and submit as soon as it hears of
// the device.
bool EmulatedUsbDevice::install(std::string& error)
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = "no pseudo-terminal for the device node: " + std::string(std::strerror(errno));
        return false;
    }
    const char* slaveName = ptsname(master);
    // Copied at once, since ptsname() may return a static buffer that a later call overwrites.
    const std::string name = slaveName ? slaveName : "";
    slave = slaveName ? open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        error = "cannot open the pseudo-terminal's slave: " + std::string(std::strerror(errno));
        return false;
    }
    // Nothing to reap yet: the node must not poll writable.
    tcflow(slave, TCOOFF);
    // The node will be a link to this slave, so mode 0 here is what refuses an open through the
    // node, unless the client has root's rights.
    if (!options.accessible && fchmod(slave, 0) != 0) {
        error = "cannot take the node's permissions away: " + std::string(std::strerror(errno));
        return false;
    }

    const OVD::Sim::DeviceDescriptor descriptor = device->device()->deviceDescriptor();
    std::vector<uint8_t> descriptors = deviceDescriptorBytes(descriptor);
    const std::vector<uint8_t> configuration = device->device()->configurationDescriptor();
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    if (options.configured) {
        // The kernel configures a new device itself.
        SetupPacket setup;
        // Request 9 is the standard SET_CONFIGURATION. It is sent before the worker exists, so no
        // transfer of this node can run alongside it.
        setup.bRequest = 9;
        setup.wValue = 1;
        uint32_t transferred = 0;
        device->control(setup, nullptr, transferred);
    }

    std::lock_guard<std::mutex> bed(testbedMutex);
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    const std::string rootDir = root;
    g_free(root);
    // The node first, so that it is there by the time anyone hears of the device.
    const std::string folder = rootDir + "/dev/bus/usb/" + threeDigits(busNum);
    g_mkdir_with_parents(folder.c_str(), 0755);
    nodeFile = rootDir + node();
    // symlink() fails when the name is already there, so a leftover at the same bus and address is
    // removed first. It is normal for there to be none.
    unlink(nodeFile.c_str());
    if (symlink(name.c_str(), nodeFile.c_str()) != 0) {
        error = "cannot make the device node: " + std::string(std::strerror(errno));
        nodeFile.clear();
        return false;
    }
    handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&EmulatedUsbDevice::onIoctl), this);
    g_signal_connect(handler, "client-connected", G_CALLBACK(&EmulatedUsbDevice::onClientConnected), this);
    GError* failure = nullptr;
    // A node nobody may open needs no answers; umockdev's preload would count a refused open
    // as a client that never leaves.
    if (options.accessible && !umockdev_testbed_attach_ioctl(testbed, node().c_str(), handler, &failure)) {
        error = "cannot attach the usbfs handler: " + std::string(failure ? failure->message : "?");
        g_clear_error(&failure);
        return false;
    }
    worker = std::thread([this] { run(); });

    const std::string number = std::to_string(address);
    // The testbed's record format: P is the path, E a uevent property, A a text attribute, H a
    // binary one in hex. In the A lines the escaped newline belongs to the attribute's value, and
    // the real one ends the line.
    std::string text = "P: " + devicePath + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    text += "E: DEVNAME=" + node() + "\n";
    text += "E: BUSNUM=" + threeDigits(busNum) + "\nE: DEVNUM=" + threeDigits(address) + "\n";
    text += "E: PRODUCT=" + fourHex(descriptor.vendorId) + "/" + fourHex(descriptor.productId) + "/" +
            fourHex(descriptor.bcdDevice) + "\n";
    text += "A: busnum=" + std::to_string(busNum) + "\\n\n";
    text += "A: devnum=" + number + "\\n\n";
    text += "A: idVendor=" + fourHex(descriptor.vendorId) + "\\n\n";
    text += "A: idProduct=" + fourHex(descriptor.productId) + "\\n\n";
    text += std::string("A: bConfigurationValue=") + (options.configured ? "1\\n" : "") + "\n";
    text += "A: bNumConfigurations=1\\n\n";
    text += "A: speed=12\\n\n";
    text += "H: descriptors=" + hexBytes(descriptors) + "\n";
    // Adding announces the device ("add" uevent).
    if (!umockdev_testbed_add_from_string(testbed, text.c_str(), &failure)) {
        error = "cannot add the sysfs device: " + std::string(failure ? failure->message : "?");
        g_clear_error(&failure);
        return false;
    }
    return true;
}

// The first call does the work and a later one returns at once. Setting the flag first makes
// handleIoctl() refuse new requests; then the queued URBs end, the sysfs entry goes, and the node
// hangs up last. The call may come from the worker itself, when the device vanishes during its own
// transfer.
void EmulatedUsbDevice::unplug()
{
    const bool onWorker = std::this_thread::get_id() == worker.get_id();
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (unplugged)
            return;
        unplugged = true;
        // run() signals wake after each transfer. The wait is bounded at 5 s while a bulk OUT may
        // take 7 s, so a URB can still be in progress afterwards; run() then finishes it. The
        // worker skips the wait, as it would be waiting for itself.
        if (!onWorker) {
            // Let the transfer the device is working on end as the device ends it.
            wake.wait_for(lock, kUnplugWait, [this] {
                for (const UrbPtr& urb : pending) {
                    if (urb->inProgress)
                        return false;
                }
                return true;
            });
        }
        // A URB in progress stays in pending, because the worker is using it without the mutex.
        // The others end here with the configured error and no data.
        for (auto it = pending.begin(); it != pending.end();) {
            if ((*it)->inProgress) {
                ++it;
                continue;
            }
            (*it)->status = -options.unplugErrno;
            (*it)->actual = 0;
            completed.push_back(*it);
            it = pending.erase(it);
        }
    }
    {
        // Gone from sysfs at once, as from the kernel's; the node lives on for its clients.
        std::lock_guard<std::mutex> bed(testbedMutex);
        // The event names the sysfs entry, so it is sent while the entry still exists.
        umockdev_testbed_uevent(testbed, sysfsPath().c_str(), "remove");
        umockdev_testbed_remove_device(testbed, sysfsPath().c_str());
    }
    // On the device's own thread (a device that vanishes in the middle of a transfer) the
    // node hangs up once that transfer has ended; see run().
    if (!onWorker)
        hangUp();
    wake.notify_all();
}

bool EmulatedUsbDevice::isUnplugged() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return unplugged;
}

// All three conditions are needed: an unplug on the worker sets the flag well before the node
// hangs up, and clients may keep the node open long after that. Pruning comes first because a
// close is noticed only by asking.
bool EmulatedUsbDevice::isFinished()
{
    std::lock_guard<std::mutex> lock(mutex);
    pruneClientsLocked();
    return unplugged && clients.empty() && master < 0;
}

// Prunes first so that the number of clients is current, then returns a copy made under the lock.
EmulatedUsbDevice::Counters EmulatedUsbDevice::counters()
{
    std::lock_guard<std::mutex> lock(mutex);
    pruneClientsLocked();
    return count;
}

// A claim on interface 0 reads as "usbfs", the name the kernel gives it; otherwise the bound
// driver's name, which is empty when there is none.
std::string EmulatedUsbDevice::boundDriver()
{
    std::lock_guard<std::mutex> lock(mutex);
    pruneClientsLocked();
    return claimed.count(0) ? std::string("usbfs") : driver;
}

// Closing the master hangs the terminal up for clients that still have the slave open. The -1
// values make a repeated call harmless, since unplug(), run() and the destructor can all get here,
// and keep setDoorbellLocked() off a closed descriptor.
void EmulatedUsbDevice::hangUp()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (master >= 0)
        close(master);
    if (slave >= 0)
        close(slave);
    master = -1;
    slave = -1;
}

// ---- ioctls (on the testbed's handler thread) ----------------------------------------------

int EmulatedUsbDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<EmulatedUsbDevice*>(self)->handleIoctl(client) ? TRUE : FALSE;
}

// The reference taken here is given back by pruneClientsLocked() or by the destructor; without it
// the set could hold dangling pointers.
void EmulatedUsbDevice::onClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* device = static_cast<EmulatedUsbDevice*>(self);
    g_object_ref(client);
    std::lock_guard<std::mutex> lock(device->mutex);
    ++device->count.opened;
    device->clients.insert(client);
}

// umockdev shows a closed node only as a client that is no longer connected.
void EmulatedUsbDevice::pruneClientsLocked()
{
    // Claims are kept per interface and not per client, so with two clients the closing of one
    // leaves them standing. Only an empty set after this loop shows that nobody can hold one.
    for (auto it = clients.begin(); it != clients.end();) {
        if (umockdev_ioctl_client_get_connected(*it)) {
            ++it;
            continue;
        }
        g_object_unref(*it);
        it = clients.erase(it);
    }
    count.clients = static_cast<int>(clients.size());
    // Closing the node releases what its client held, as usbfs does.
    if (clients.empty())
        claimed.clear();
}

// Returns true on every path, as each request is answered here, by a helper or later by a deferred
// job. Bookkeeping is done on the spot under the mutex; whatever reaches the device goes to the
// worker, which keeps this thread free while the device is busy. The device has a single
// interface, number 0.
bool EmulatedUsbDevice::handleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The usual ioctl convention: 0 on success, or -1 with the error as errno.
    auto complete = [client](int error) { umockdev_ioctl_client_complete(client, error ? -1 : 0, error); };
    auto resolveU32 = [arg]() { return umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr); };

    if (request == USBDEVFS_GET_CAPABILITIES) {
        UMockdevIoctlData* caps = resolveU32();
        // What a current kernel on an xHCI controller reports.
        *reinterpret_cast<uint32_t*>(caps->data) = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                   USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        umockdev_ioctl_data_unref(caps);
        complete(0);
        return true;
    }
    // Handled ahead of the unplugged check, so that a client can still collect its ended URBs
    // after an unplug, as the capabilities above promise.
    if (request == USBDEVFS_REAPURBNDELAY) {
        reapUrb(client, arg);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Closed clients are dropped before the request is looked at, so that a claim left behind
        // by the last of them does not stand in the way.
        pruneClientsLocked();
        if (unplugged) {
            ++count.refusedAfterUnplug;
            // The comparison adds 1 for a submission and 0 for anything else, so this count is a
            // part of the one above.
            count.submittedAfterUnplug += request == USBDEVFS_SUBMITURB;
            complete(ENODEV);
            return true;
        }
    }
    switch (request) {
    case USBDEVFS_SUBMITURB:
        submitUrb(client, arg);
        return true;
    case USBDEVFS_DISCARDURB:
        discardUrb(client, arg);
        return true;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* value = resolveU32();
        const uint32_t interface = *reinterpret_cast<uint32_t*>(value->data);
        umockdev_ioctl_data_unref(value);
        int error = 0;
        std::lock_guard<std::mutex> lock(mutex);
        // An unknown interface is ENOENT for a claim and EINVAL for a release. A bound kernel
        // driver blocks the claim with EBUSY until it is detached; claiming twice succeeds, while
        // releasing what is not claimed is EINVAL.
        if (interface != 0)
            error = request == USBDEVFS_CLAIMINTERFACE ? ENOENT : EINVAL;
        else if (request == USBDEVFS_CLAIMINTERFACE && !driver.empty())
            error = EBUSY;
        else if (request == USBDEVFS_CLAIMINTERFACE)
            claimed.insert(interface);
        else if (!claimed.erase(interface))
            error = EINVAL;
        complete(error);
        return true;
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData* value = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr);
        auto* request = reinterpret_cast<usbdevfs_disconnect_claim*>(value->data);
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The driver's name sits in a fixed array that may lack a terminator, hence strnlen().
            // With keep set, the bound driver is the one the client wants spared and the answer is
            // EBUSY; any other driver is detached and the interface claimed in one step.
            const bool keep = (request->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) &&
                              driver == std::string(request->driver, strnlen(request->driver, sizeof request->driver));
            if (request->interface != 0) {
                error = ENOENT;
            } else if (!driver.empty() && !keep) {
                driver.clear();
                ++count.driverDetached;
                claimed.insert(0);
            } else if (driver.empty()) {
                claimed.insert(0);
            } else {
                error = EBUSY;
            }
        }
        umockdev_ioctl_data_unref(value);
        complete(error);
        return true;
    }
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* value = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        auto* query = reinterpret_cast<usbdevfs_getdriver*>(value->data);
        std::string name;
        // For any other interface the name stays empty and the answer is ENODATA, the same as for
        // an interface without a driver.
        if (query->interface == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            name = claimed.count(0) ? std::string("usbfs") : driver;
        }
        if (!name.empty())
            std::snprintf(query->driver, sizeof query->driver, "%s", name.c_str());
        umockdev_ioctl_data_unref(value);
        complete(name.empty() ? ENODATA : 0);
        return true;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* value = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        const auto* command = reinterpret_cast<usbdevfs_ioctl*>(value->data);
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (command->ifno != 0) {
                error = EINVAL;
            } else if (command->ioctl_code == int(USBDEVFS_DISCONNECT)) {
                if (driver.empty())
                    error = ENODATA;
                else {
                    driver.clear();
                    ++count.driverDetached;
                }
            } else if (command->ioctl_code == int(USBDEVFS_CONNECT)) {
                // Brings back the driver the device was created with, but not while the interface
                // is claimed. If a driver is still bound, or there never was one, the request
                // succeeds and changes nothing.
                if (claimed.count(0))
                    error = EBUSY;
                else if (driver.empty() && !options.kernelDriver.empty()) {
                    driver = options.kernelDriver;
                    ++count.driverReattached;
                }
            } else {
                error = ENOTTY;
            }
        }
        umockdev_ioctl_data_unref(value);
        complete(error);
        return true;
    }
    case USBDEVFS_SETCONFIGURATION: {
        UMockdevIoctlData* value = resolveU32();
        const int configuration = *reinterpret_cast<int*>(value->data);
        umockdev_ioctl_data_unref(value);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The lock has to end with this block, because defer() takes the same mutex.
            ++count.setConfiguration;
            // The kernel refuses while anyone holds an interface.
            if (!claimed.empty() || !driver.empty()) {
                complete(EBUSY);
                return true;
            }
        }
        // Only 0 and 1 are accepted, 0 leaving the device unconfigured. The sysfs attribute
        // changes only after the device has taken the request. Jobs return positive errno values,
        // which defer() turns into the answer.
        defer(client, [this, configuration] {
            if (configuration < 0 || configuration > 1)
                return EINVAL;
            SetupPacket setup;
            setup.bRequest = 9;
            setup.wValue = static_cast<uint16_t>(configuration);
            uint32_t transferred = 0;
            const Status status = device->control(setup, nullptr, transferred);
            if (status != Status::Ok)
                return status == Status::NoDevice ? ENODEV : EIO;
            return setConfigurationAttribute(static_cast<uint8_t>(configuration)) ? 0 : EIO;
        });
        return true;
    }
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* value = resolveU32();
        const auto endpoint = static_cast<uint8_t>(*reinterpret_cast<uint32_t*>(value->data));
        umockdev_ioctl_data_unref(value);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count.clearHalt;
        }
        defer(client, [this, endpoint] {
            const Status status = device->clearHalt(endpoint);
            return status == Status::Ok ? 0 : status == Status::NoDevice ? ENODEV : EPIPE;
        });
        return true;
    }
    case USBDEVFS_RESET:
        defer(client, [this] {
            if (device->reset() != Status::Ok)
                return ENODEV;
            // After a reset the kernel puts the configuration back.
            SetupPacket setup;
            setup.bRequest = 9;
            setup.wValue = device->device()->configurationValue() ? 1 : 0;
            uint32_t transferred = 0;
            device->control(setup, nullptr, transferred);
            return 0;
        });
        return true;
    default:
        complete(ENOTTY);
        return true;
    }
}

// Puts the work on the worker's queue and leaves the ioctl unanswered until it has run. The extra
// reference keeps the client object alive for that time, and the job drops it after answering.
void EmulatedUsbDevice::defer(UMockdevIoctlClient* client, std::function<int()> work)
{
    g_object_ref(client);
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back([client, work = std::move(work)] {
            const int error = work();
            umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
            g_object_unref(client);
        });
    }
    wake.notify_all();
}

// Checks, copies and queues the URB and answers success at once; the transfer's own result reaches
// the client later through reapUrb(). On an early return the Urb's destructor drops whatever was
// resolved.
void EmulatedUsbDevice::submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    auto urb = std::make_shared<Urb>();
    urb->header = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb->header) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* header = reinterpret_cast<usbdevfs_urb*>(urb->header->data);
    urb->clientAddress = urb->header->client_addr;
    urb->type = header->type;
    urb->endpoint = header->endpoint;
    urb->length = header->buffer_length;
    // A control URB begins with the 8-byte setup packet, so a shorter one is refused here;
    // transfer() and reapUrb() rely on that when they read it. Isochronous URBs are refused too.
    if (urb->length < 0 || (urb->type == kUrbControl && urb->length < 8) ||
        (urb->type != kUrbControl && urb->type != kUrbBulk && urb->type != kUrbInterrupt)) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    if (urb->length > 0) {
        urb->data = umockdev_ioctl_data_resolve(urb->header, offsetof(usbdevfs_urb, buffer), urb->length, nullptr);
        if (!urb->data) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        // Takes the full buffer length for an IN as well, where the contents do not matter but the
        // device needs the room.
        urb->buffer.assign(urb->data->data, urb->data->data + urb->length);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(urb);
        ++count.submitted;
    }
    wake.notify_all();
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedUsbDevice::reapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Nothing to collect is EAGAIN while the device is plugged in, so that the client polls again,
    // and ENODEV afterwards, so that it stops.
    if (completed.empty()) {
        setDoorbellLocked(false);
        umockdev_ioctl_client_complete(client, -1, unplugged ? ENODEV : EAGAIN);
        return;
    }
    const UrbPtr urb = completed.front();
    completed.pop_front();
    // Written back to the client with this ioctl: the status, and what an IN brought.
    usbdevfs_urb header;
    std::memcpy(&header, urb->header->data, sizeof header);
    header.status = urb->status;
    header.actual_length = urb->actual;
    umockdev_ioctl_data_update(urb->header, 0, reinterpret_cast<guint8*>(&header), sizeof header);
    // The top bit tells the direction, in the setup packet's first byte for control and in the
    // endpoint address otherwise. Control data follows the setup packet: an 18-byte answer in a
    // 26-byte buffer is written back at bytes 8 to 25.
    const bool in = urb->type == kUrbControl ? (urb->buffer[0] & 0x80) != 0 : (urb->endpoint & 0x80) != 0;
    const int offset = urb->type == kUrbControl ? 8 : 0;
    if (in && urb->data && urb->actual > 0)
        umockdev_ioctl_data_update(urb->data, offset, urb->buffer.data() + offset, urb->actual);
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    // The client gets the address of its own URB back, by which it recognises the transfer.
    umockdev_ioctl_data_set_ptr(pointer, 0, urb->header);
    umockdev_ioctl_data_unref(pointer);
    umockdev_ioctl_client_complete(client, 0, 0);
    // The node stays writable as long as there is more to reap: with two URBs completed, the first
    // reap leaves the doorbell ringing and the second silences it.
    if (completed.empty())
        setDoorbellLocked(false);
}

void EmulatedUsbDevice::discardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // The argument is itself the address of the client's URB, so it is compared with the stored
    // address and not followed.
    const auto address = static_cast<gulong>(*reinterpret_cast<uintptr_t*>(arg->data));
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if ((*it)->clientAddress != address)
            continue;
        if ((*it)->inProgress)
            break; // the device has it: it completes as the device ends it
        (*it)->status = -ENOENT;
        (*it)->actual = 0;
        ++count.discarded;
        // A discarded URB still passes through the completed queue, so the client reaps it with
        // -ENOENT. This comes before the erase, because the iterator points into pending.
        completeLocked(*it);
        pending.erase(it);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// ---- the device's thread -------------------------------------------------------------------

void EmulatedUsbDevice::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // Jobs go ahead of URBs, one per round. Each runs unlocked, since it calls the device, may
        // take testbedMutex, and must not stop the handler thread from queueing more.
        if (!jobs.empty()) {
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        UrbPtr urb = nextUrbLocked();
        if (!urb) {
            // Nothing can be started now. If a URB was NAKed, the sleep lasts 5 ms at most and
            // then every mark is cleared for another try; an early wake-up clears them too.
            // Without one, only a notification ends the sleep.
            bool waiting = false;
            for (const UrbPtr& p : pending)
                waiting = waiting || p->naked;
            if (waiting) {
                wake.wait_for(lock, kNakRetry);
                for (const UrbPtr& p : pending)
                    p->naked = false;
            } else {
                wake.wait(lock);
            }
            continue;
        }
        // Set before the mutex is released, as it tells discardUrb() and unplug() to leave this
        // URB alone. The URB stays in pending meanwhile, which holds back later ones of its pipe.
        urb->inProgress = true;
        lock.unlock();
        const bool answered = transfer(*urb);
        bool hangUpNow = false;
        lock.lock();
        urb->inProgress = false;
        // Without an answer the URB keeps its place in the queue, so it is tried again ahead of
        // later ones of its pipe.
        if (!answered) {
            urb->naked = true;
        } else {
            // Looked up afresh, because submissions and discards may have changed pending while
            // the mutex was free.
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (*it == urb) {
                    pending.erase(it);
                    break;
                }
            }
            completeLocked(urb);
            // The finished transfer may have given the device something to send, so NAKed URBs are
            // asked again without waiting out the 5 ms.
            for (const UrbPtr& p : pending)
                p->naked = false;
            if (unplugged) {
                // Unplugged while this transfer ran: what else was queued ends now.
                for (const UrbPtr& p : pending) {
                    p->status = -options.unplugErrno;
                    completed.push_back(p);
                }
                pending.clear();
                // Already closed if unplug() on another thread gave up waiting and hung up itself.
                hangUpNow = master >= 0;
            }
        }
        wake.notify_all();
        if (hangUpNow) {
            lock.unlock();
            hangUp();
            lock.lock();
        }
    }
}

// Picks the oldest URB whose pipe has nothing older queued. With endpoint 0x81 NAKed, a second URB
// for 0x81 and then one for 0x02, it returns the last: the first is waiting and the second must
// not overtake it. Control counts as pipe 0x100, which no 8-bit endpoint can equal.
EmulatedUsbDevice::UrbPtr EmulatedUsbDevice::nextUrbLocked()
{
    std::set<int> busy;
    for (const UrbPtr& urb : pending) {
        if (busy.count(urb->pipe()))
            continue;
        busy.insert(urb->pipe());
        if (!urb->inProgress && !urb->naked)
            return urb;
    }
    return nullptr;
}

// Carries out one URB on the device with the mutex released. False means a NAK, with the URB to be
// tried again; true means that its status and actual length are final.
bool EmulatedUsbDevice::transfer(Urb& urb)
{
    uint8_t* bytes = urb.bytes();
    Status status = Status::Ok;
    uint32_t moved = 0;
    if (urb.type == kUrbControl) {
        SetupPacket setup;
        setup.bmRequestType = bytes[0];
        setup.bRequest = bytes[1];
        // Setup fields are little-endian: bytes 0x02, 0x01 give 0x0102.
        setup.wValue = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
        setup.wIndex = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
        setup.wLength = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
        // The data stage has to fit behind the setup packet: a 16-byte buffer leaves room for 8,
        // so a wLength of 9 completes with -EINVAL instead of running past the end.
        if (setup.wLength > urb.length - 8) {
            urb.status = -EINVAL;
            return true;
        }
        status = device->control(setup, bytes + 8, moved);
        if (status == Status::Ok && !setup.isIn())
            moved = setup.wLength;
        // A client may also set the configuration with a plain control transfer, and the sysfs
        // attribute has to follow that route as well.
        if (status == Status::Ok && setup.bRequest == 9 && setup.bmRequestType == 0)
            setConfigurationAttribute(static_cast<uint8_t>(setup.wValue));
    } else if (urb.endpoint & 0x80) {
        // Asked with no time to wait: a device with nothing to send NAKs.
        status = device->bulkIn(urb.endpoint, bytes, static_cast<uint32_t>(urb.length), moved, 0);
        // A timeout counts as a NAK only while the device is connected; otherwise the URB has to
        // complete, or it would be retried for ever.
        if (status == Status::Timeout && device->isConnected())
            return false;
    } else {
        status = device->bulkOut(urb.endpoint, bytes, static_cast<uint32_t>(urb.length), moved,
                                 kBulkOutTimeoutMs);
    }
    urb.status = deviceStatus(status);
    // An overflow still reports the bytes that were moved, along with its error; other failures
    // report none.
    urb.actual = status == Status::Ok || status == Status::Overflow ? static_cast<int>(moved) : 0;
    return true;
}

// Gives the negative errno that usbfs puts into a URB. A missing device maps to the same
// configured error that unplug() gives to queued URBs, so the client sees one status whichever way
// its transfer ended.
int EmulatedUsbDevice::deviceStatus(Status status) const
{
    switch (status) {
    case Status::Ok:
        return 0;
    case Status::Stall:
        return -EPIPE;
    case Status::Overflow:
        return -EOVERFLOW;
    case Status::Timeout:
        return -ETIMEDOUT;
    case Status::NoDevice:
    default:
        return -options.unplugErrno;
    }
}

// Leaves the removal from pending to the caller. The doorbell rings under the same lock, so a
// client that it wakes finds the URB already queued.
void EmulatedUsbDevice::completeLocked(const UrbPtr& urb)
{
    completed.push_back(urb);
    setDoorbellLocked(true);
}

// This is how a client's poll learns of a URB to reap: the terminal is writable while its output
// flows and not while it is stopped. Nothing is done when the state is unchanged or the slave is
// closed.
void EmulatedUsbDevice::setDoorbellLocked(bool ring)
{
    if (slave < 0 || doorbell == ring)
        return;
    doorbell = ring;
    tcflow(slave, ring ? TCOON : TCOOFF);
}

// Writes 1 as "1" with a newline and 0 as an empty value, the form an unconfigured device has in
// sysfs. It takes testbedMutex, so both callers come with the member mutex released.
bool EmulatedUsbDevice::setConfigurationAttribute(uint8_t value)
{
    std::lock_guard<std::mutex> bed(testbedMutex);
    umockdev_testbed_set_attribute(testbed, sysfsPath().c_str(), "bConfigurationValue",
                                   value ? (std::to_string(value) + "\n").c_str() : "");
    return true;
}

} // namespace UsbfsEmulation
