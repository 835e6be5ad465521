#pragma once
// One simulated USB device served over a usbredir connection, as the usb-redir device of a
// virtual machine expects its peer to serve a real one: the device's descriptors, control and
// bulk transfers, configuration and alternate settings, bus resets, and its arrivals and
// departures on the simulated bus (plug, unplug, re-enumeration after a reboot) as device
// connect and disconnect messages. A bulk IN transfer the device has no data for stays pending,
// as a NAKed transfer does on a real bus, until data comes or the host cancels it.
//
// Single-threaded: every call comes from the owner's poll loop, which also makes the transfers
// that move the device on the bus; the bus's notifications are kept and acted on after the
// transfer that caused them has been answered.

#include "simulatedbus.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct usbredirparser;
struct usb_redir_control_packet_header;
struct usb_redir_bulk_packet_header;
struct usb_redir_hello_header;
struct usb_redir_set_configuration_header;
struct usb_redir_set_alt_setting_header;
struct usb_redir_get_alt_setting_header;

namespace OVD::Sim {

class UsbredirChannel : public SimulatedBus::Listener {
public:
    UsbredirChannel(std::shared_ptr<SimulatedBus> bus, std::shared_ptr<SimulatedUsbDevice> device);
    ~UsbredirChannel() override;
    UsbredirChannel(const UsbredirChannel&) = delete;
    UsbredirChannel& operator=(const UsbredirChannel&) = delete;

    // Takes over a connected stream socket to the virtual machine's usb-redir device.
    void start(int socket);
    int socket() const { return fd; }
    bool isOpen() const { return fd >= 0; }
    // Whether poll should wait for the socket to take more output.
    bool wantsToWrite() const;
    // The socket is readable or writable.
    void onReadable();
    void onWritable();
    // Pending IN transfers are offered to the device again and the bus's news handed on; the
    // owner calls this after every poll round.
    void service();
    bool hasPendingTransfers() const { return !pendingIn.empty(); }

    const std::shared_ptr<SimulatedUsbDevice>& device() const { return function; }

    // SimulatedBus::Listener
    void deviceAttached(const SimulatedBus::AttachmentPtr& attachment) override;
    void deviceDetached(const SimulatedBus::AttachmentPtr& attachment) override;

private:
    struct BusEvent {
        bool attached = false;
        SimulatedBus::AttachmentPtr attachment;
    };
    struct PendingIn {
        uint64_t id = 0;
        uint8_t endpoint = 0;
        uint32_t length = 0;
        uint32_t streamId = 0;
    };

    static UsbredirChannel* self(void* priv) { return static_cast<UsbredirChannel*>(priv); }
    static int readSocket(void* priv, uint8_t* data, int count);
    static int writeSocket(void* priv, uint8_t* data, int count);
    static void log(void* priv, int level, const char* message);
    static void hello(void* priv, usb_redir_hello_header* header);
    static void reset(void* priv);
    static void setConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* header);
    static void getConfiguration(void* priv, uint64_t id);
    static void setAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* header);
    static void getAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* header);
    static void cancelDataPacket(void* priv, uint64_t id);
    static void disconnectAck(void* priv);
    static void controlPacket(void* priv, uint64_t id, usb_redir_control_packet_header* header, uint8_t* data,
                              int length);
    static void bulkPacket(void* priv, uint64_t id, usb_redir_bulk_packet_header* header, uint8_t* data, int length);

    void handOnBusEvents();
    void sendConnect();
    void answerBulkIn(const PendingIn& transfer, uint8_t status, const uint8_t* data, uint32_t length);
    bool tryBulkIn(const PendingIn& transfer);
    void flush();
    void close();

    const std::shared_ptr<SimulatedBus> bus;
    const std::shared_ptr<SimulatedUsbDevice> function;
    int fd = -1;
    usbredirparser* parser = nullptr;
    bool peerHello = false;
    // What the virtual machine has been told: a device is connected; a disconnect is not yet
    // acknowledged (no connect may follow before it is).
    bool announced = false;
    bool awaitingAck = false;
    SimulatedBus::AttachmentPtr current;
    std::deque<BusEvent> busEvents;
    std::deque<PendingIn> pendingIn;
    bool inCallback = false;
};

} // namespace OVD::Sim
