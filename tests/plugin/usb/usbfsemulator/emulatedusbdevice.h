#pragma once
// One attachment of a simulated USB function as the Linux kernel would show it to libusb: a
// sysfs device in the umockdev testbed (descriptors, bus and device numbers, configuration)
// and a usbfs device node under /dev/bus/usb whose ioctls are answered here.
//
// The node is a pseudo-terminal: libusb polls a usbfs node for POLLOUT to learn that a URB
// can be reaped, and a pty's slave polls writable only while its output is not stopped, so
// output is started when a URB completes and stopped when the last one has been reaped.
// Closing the master on unplug hangs the slave up (POLLERR), which is how libusb learns of
// a disconnect from the node itself.
//
// Transfers are handed to the simulated device on a thread of the device's own (the device's
// timing may sleep); a bulk IN the device cannot answer yet (it NAKs) stays pending until it
// can, or until libusb discards it on its timeout.

#include "simulatedbus.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace UsbfsEmulation {

class EmulatedUsbDevice {
public:
    struct Options {
        // How URBs in flight end when the device goes: ENODEV (libusb: no device) or EPROTO
        // (libusb: an I/O error), as different host controllers report it.
        int unplugErrno = 19; // ENODEV
        // The device arrives configured (the kernel picks configuration 1) or unconfigured.
        bool configured = true;
        // A kernel driver bound to interface 0 at arrival; empty for none.
        std::string kernelDriver;
        // False: the node's permissions let nobody but a privileged process open it.
        bool accessible = true;
    };

    // What the host did, for tests.
    struct Counters {
        int submitted = 0;              // URBs accepted
        int refusedAfterUnplug = 0;     // ioctls answered ENODEV because the device had gone
        int submittedAfterUnplug = 0;   // of those, transfers the host still tried
        int setConfiguration = 0;       // SETCONFIGURATION ioctls
        int clearHalt = 0;              // CLEAR_HALT ioctls
        int driverDetached = 0;         // kernel driver unbound for a claim
        int driverReattached = 0;       // kernel driver bound again on release
        int discarded = 0;              // URBs cancelled while pending
        int clients = 0;                // node opened and not yet closed
        int opened = 0;                 // node opened in all
    };

    using Attachment = OVD::Sim::SimulatedBus::AttachmentPtr;

    EmulatedUsbDevice(UMockdevTestbed* testbed, std::mutex& testbedMutex, Attachment attachment, uint8_t bus,
                      uint8_t address, const Options& options);
    ~EmulatedUsbDevice();
    EmulatedUsbDevice(const EmulatedUsbDevice&) = delete;
    EmulatedUsbDevice& operator=(const EmulatedUsbDevice&) = delete;

    // Builds the node and the sysfs device and announces it ("add" uevent). False with a reason.
    bool install(std::string& error);
    // The device is gone: URBs in flight end, the node hangs up, "remove" is announced. Every
    // later ioctl is answered ENODEV until the last client has closed the node.
    void unplug();
    bool isUnplugged() const;
    // Unplugged and closed by every client: the record can go.
    bool isFinished();

    const Attachment& attachment() const { return device; }
    std::string node() const;
    std::string sysfsPath() const { return "/sys" + devicePath; }
    uint8_t busNumber() const { return busNum; }
    uint8_t deviceAddress() const { return address; }
    Counters counters();
    // The kernel driver bound to interface 0 now: "usbfs" while claimed, empty for none.
    std::string boundDriver();

private:
    struct Urb;
    using UrbPtr = std::shared_ptr<Urb>;

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientConnected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    void pruneClientsLocked();

    bool handleIoctl(UMockdevIoctlClient* client);
    void submitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void discardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Runs work on the device thread and completes the ioctl from there.
    void defer(UMockdevIoctlClient* client, std::function<int()> work);

    void run();
    UrbPtr nextUrbLocked();
    // Gives the URB to the device; false when the device NAKs (try again later).
    bool transfer(Urb& urb);
    void completeLocked(const UrbPtr& urb);
    void setDoorbellLocked(bool ring);
    void hangUp();
    int deviceStatus(OVD::Sim::Status status) const;
    bool setConfigurationAttribute(uint8_t value);

    UMockdevTestbed* testbed;
    std::mutex& testbedMutex;
    const Attachment device;
    const uint8_t busNum;
    const uint8_t address;
    const Options options;
    std::string devicePath;  // under /sys
    std::string nodeFile;    // the node inside the testbed
    UMockdevIoctlBase* handler = nullptr;
    int master = -1;
    int slave = -1;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool unplugged = false;
    bool doorbell = false;
    std::deque<UrbPtr> pending;
    std::deque<UrbPtr> completed;
    std::deque<std::function<void()>> jobs;
    std::set<uint32_t> claimed;
    std::set<UMockdevIoctlClient*> clients;
    std::string driver; // bound to interface 0
    Counters count;
    std::thread worker;
};

} // namespace UsbfsEmulation
