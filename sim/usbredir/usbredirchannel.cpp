/*
 * Serves one simulated USB device to a usb-redir peer over a stream socket, playing the USB host
 * side of the protocol. The parser reads the socket and calls the static callbacks, which run
 * requests on the current attachment and queue the replies. Bulk IN transfers without data wait in
 * pendingIn until service offers them again. Attach and detach events wait in busEvents, and
 * service hands them on after the transfers, so a reply is queued before the disconnect that
 * followed it. A connect is announced only after the peer's hello and after any awaited disconnect
 * acknowledgement.
 */
#include "usbredirchannel.h"

#include <usbredirparser.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace OVD::Sim {

namespace {

constexpr char kVersion[] = "pixavon-usbredir";

// NoDevice leaves the switch and ends as a general I/O error; too much data from the device is
// what usbredir calls babble.
uint8_t redirStatus(Status status)
{
    switch (status) {
    case Status::Ok: return usb_redir_success;
    case Status::Stall: return usb_redir_stall;
    case Status::Timeout: return usb_redir_timeout;
    case Status::Overflow: return usb_redir_babble;
    case Status::NoDevice: break;
    }
    return usb_redir_ioerror;
}

// usbredir numbers endpoints 0-15 OUT and 16-31 IN.
int endpointSlot(uint8_t address)
{
    // Bit 7 moves down to bit 4: 0x81 gives 16 | 1 = 17, and 0x02 gives 2.
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

uint8_t redirType(uint8_t attributes)
{
    switch (attributes & 0x03) {
    case 0: return usb_redir_type_control;
    case 1: return usb_redir_type_iso;
    case 2: return usb_redir_type_bulk;
    default: return usb_redir_type_interrupt;
    }
}

uint8_t redirSpeed(Speed speed)
{
    switch (speed) {
    case Speed::Low: return usb_redir_speed_low;
    case Speed::Full: return usb_redir_speed_full;
    case Speed::High: break;
    }
    return usb_redir_speed_high;
}

} // namespace

UsbredirChannel::UsbredirChannel(std::shared_ptr<SimulatedBus> bus, std::shared_ptr<SimulatedUsbDevice> device)
    : bus(std::move(bus)), function(std::move(device))
{
    // A device plugged in before the channel was made already has its attachment, so it is looked
    // up here rather than waited for as an event.
    current = this->bus->attachmentOf(function);
    this->bus->addListener(this);
}

UsbredirChannel::~UsbredirChannel()
{
    // Leaves the bus first, so that no event reaches a channel that is being torn down.
    bus->removeListener(this);
    close();
}

// Takes ownership of the socket. An earlier connection is closed first, but the attachment in
// current stays, so that the new peer can be told of the device.
void UsbredirChannel::start(int socket)
{
    close();
    fd = socket;
    parser = usbredirparser_create();
    parser->priv = this;
    parser->log_func = &UsbredirChannel::log;
    parser->read_func = &UsbredirChannel::readSocket;
    parser->write_func = &UsbredirChannel::writeSocket;
    parser->hello_func = &UsbredirChannel::hello;
    parser->reset_func = &UsbredirChannel::reset;
    parser->set_configuration_func = &UsbredirChannel::setConfiguration;
    parser->get_configuration_func = &UsbredirChannel::getConfiguration;
    parser->set_alt_setting_func = &UsbredirChannel::setAltSetting;
    parser->get_alt_setting_func = &UsbredirChannel::getAltSetting;
    parser->cancel_data_packet_func = &UsbredirChannel::cancelDataPacket;
    parser->device_disconnect_ack_func = &UsbredirChannel::disconnectAck;
    parser->control_packet_func = &UsbredirChannel::controlPacket;
    parser->bulk_packet_func = &UsbredirChannel::bulkPacket;
    uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // A capability counts only when both sides offer it: the acknowledgement decides awaitingAck,
    // and 32-bit bulk lengths give length_high its meaning.
    for (int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                    usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                    usb_redir_cap_32bits_bulk_length})
        usbredirparser_caps_set_cap(caps, cap);
    usbredirparser_init(parser, kVersion, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    // A new peer has sent no hello and been told of no device, whatever the last one knew.
    peerHello = announced = awaitingAck = false;
    flush();
}

// Can be called when nothing is open. Waiting transfers go too, as their ids mean nothing to the
// next peer.
void UsbredirChannel::close()
{
    if (parser) {
        usbredirparser_destroy(parser);
        parser = nullptr;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    pendingIn.clear();
}

bool UsbredirChannel::wantsToWrite() const
{
    return parser && usbredirparser_has_data_to_write(parser);
}

void UsbredirChannel::onReadable()
{
    if (!parser)
        return;
    inCallback = true;
    const int result = usbredirparser_do_read(parser);
    inCallback = false;
    if (result != 0) {
        std::fprintf(stderr, "pixavon-usbredir: connection ended (%d)\n", result);
        close();
        return;
    }
    // Also sends the replies the callbacks queued, since flush did nothing during the read.
    service();
}

void UsbredirChannel::onWritable()
{
    flush();
}

void UsbredirChannel::flush()
{
    // Writes what the socket takes now; poll says when it takes the rest. Not from inside the
    // parser's own read, which a failed write would end under it.
    if (!inCallback && parser && usbredirparser_has_data_to_write(parser) && usbredirparser_do_write(parser) != 0)
        close();
}

// The parser takes 0 as nothing to read now and a negative value as an error, so recv's 0 for a
// closed peer has to become -1.
int UsbredirChannel::readSocket(void* priv, uint8_t* data, int count)
{
    const ssize_t got = ::recv(self(priv)->fd, data, size_t(count), MSG_DONTWAIT);
    if (got > 0)
        return int(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return -1;  // the peer closed the connection
}

int UsbredirChannel::writeSocket(void* priv, uint8_t* data, int count)
{
    // MSG_NOSIGNAL turns a broken connection into an error return instead of SIGPIPE. After a
    // short count the parser keeps the rest queued.
    const ssize_t sent = ::send(self(priv)->fd, data, size_t(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0)
        return int(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    return -1;
}

void UsbredirChannel::log(void*, int level, const char* message)
{
    if (level <= usbredirparser_warning)
        std::fprintf(stderr, "pixavon-usbredir: %s\n", message);
}

void UsbredirChannel::hello(void* priv, usb_redir_hello_header*)
{
    UsbredirChannel* channel = self(priv);
    channel->peerHello = true;
    if (channel->current)
        channel->sendConnect();
}

void UsbredirChannel::sendConnect()
{
    // Called after a hello, an attach and a disconnect acknowledgement; whichever comes last meets
    // all the conditions and sends the connect.
    if (!parser || !peerHello || awaitingAck || announced || !current || !current->isConnected())
        return;
    usb_redir_interface_info_header interfaces{};
    usb_redir_ep_info_header endpoints{};
    // Type 0 would mean control, so slots without an endpoint are marked invalid.
    std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
    const DeviceDescriptor descriptor = function->deviceDescriptor();
    endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;
    endpoints.max_packet_size[0] = endpoints.max_packet_size[16] = descriptor.maxPacketSize0;
    for (const InterfaceDescriptor& interface : function->interfaces()) {
        // One entry per interface, described by its alternate setting 0; the header's arrays hold
        // 32.
        if (interface.alternateSetting != 0 || interfaces.interface_count >= 32)
            continue;
        const uint32_t i = interfaces.interface_count++;
        interfaces.interface[i] = interface.number;
        interfaces.interface_class[i] = interface.interfaceClass;
        interfaces.interface_subclass[i] = interface.interfaceSubClass;
        interfaces.interface_protocol[i] = interface.interfaceProtocol;
        for (const EndpointDescriptor& endpoint : interface.endpoints) {
            const int slot = endpointSlot(endpoint.address);
            endpoints.type[slot] = redirType(endpoint.attributes);
            endpoints.interval[slot] = endpoint.interval;
            endpoints.interface[slot] = interface.number;
            endpoints.max_packet_size[slot] = endpoint.maxPacketSize;
        }
    }
    // The protocol wants interfaces and endpoints before the connect, so that the peer knows them
    // when it creates the device.
    usbredirparser_send_interface_info(parser, &interfaces);
    usbredirparser_send_ep_info(parser, &endpoints);
    usb_redir_device_connect_header connect{};
    connect.speed = redirSpeed(function->speed());
    connect.device_class = descriptor.deviceClass;
    connect.device_subclass = descriptor.deviceSubClass;
    connect.device_protocol = descriptor.deviceProtocol;
    connect.vendor_id = descriptor.vendorId;
    connect.product_id = descriptor.productId;
    connect.device_version_bcd = descriptor.bcdDevice;
    usbredirparser_send_device_connect(parser, &connect);
    announced = true;
    flush();
}

// Only notes the event: it may come in the middle of a transfer, and current has to stay unchanged
// until that transfer is answered.
void UsbredirChannel::deviceAttached(const SimulatedBus::AttachmentPtr& attachment)
{
    if (attachment->device() == function)
        busEvents.push_back({true, attachment});
}

void UsbredirChannel::deviceDetached(const SimulatedBus::AttachmentPtr& attachment)
{
    if (attachment->device() == function)
        busEvents.push_back({false, attachment});
}

// Works through the events in order, so a quick detach and attach reach the peer as a disconnect
// followed by a new connect.
void UsbredirChannel::handOnBusEvents()
{
    while (!busEvents.empty()) {
        BusEvent event = std::move(busEvents.front());
        busEvents.pop_front();
        if (event.attached) {
            current = std::move(event.attachment);
            sendConnect();
        } else if (event.attachment == current) {
            // Reached only for the attachment in use; a late detach of an earlier one changes
            // nothing.
            current.reset();
            // Transfers still waiting belong to the enumeration that has gone; the virtual
            // machine fails them itself when it hears of the disconnect.
            pendingIn.clear();
            if (parser && announced) {
                usbredirparser_send_device_disconnect(parser);
                announced = false;
                // A peer without this capability never acknowledges, and waiting for it would hold
                // back the next connect.
                awaitingAck = usbredirparser_peer_has_cap(parser, usb_redir_cap_device_disconnect_ack);
            }
        }
    }
    flush();
}

// A device that came back while the acknowledgement was outstanding is announced now; sendConnect
// does nothing if none is attached.
void UsbredirChannel::disconnectAck(void* priv)
{
    UsbredirChannel* channel = self(priv);
    channel->awaitingAck = false;
    channel->sendConnect();
}

void UsbredirChannel::service()
{
    // A transfer may have made data ready for a waiting IN transfer, or moved the device.
    for (size_t i = 0; i < pendingIn.size();) {
        // An answered transfer is erased and the next one moves to index i, so i grows only when a
        // transfer stays.
        if (tryBulkIn(pendingIn[i]))
            pendingIn.erase(pendingIn.begin() + long(i));
        else
            ++i;
    }
    handOnBusEvents();
}

void UsbredirChannel::reset(void* priv)
{
    UsbredirChannel* channel = self(priv);
    if (channel->current)
        channel->current->reset();
}

// The request takes the device's own control path as a standard request without data. With no
// device attached, the I/O error set first stands.
void UsbredirChannel::setConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* header)
{
    UsbredirChannel* channel = self(priv);
    usb_redir_configuration_status_header status{};
    status.status = usb_redir_ioerror;
    if (channel->current) {
        SetupPacket setup;
        setup.bmRequestType = 0x00;
        setup.bRequest = 9;  // SET_CONFIGURATION
        setup.wValue = header->configuration;
        uint32_t done = 0;
        status.status = redirStatus(channel->current->control(setup, nullptr, done));
    }
    // Read after the request, so the reply carries the device's own value even when it refused the
    // new one.
    status.configuration = channel->function->configurationValue();
    usbredirparser_send_configuration_status(channel->parser, id, &status);
}

void UsbredirChannel::getConfiguration(void* priv, uint64_t id)
{
    UsbredirChannel* channel = self(priv);
    usb_redir_configuration_status_header status{};
    status.status = channel->current ? usb_redir_success : usb_redir_ioerror;
    status.configuration = channel->function->configurationValue();
    usbredirparser_send_configuration_status(channel->parser, id, &status);
}

void UsbredirChannel::setAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* header)
{
    UsbredirChannel* channel = self(priv);
    usb_redir_alt_setting_status_header status{};
    status.status = usb_redir_ioerror;
    status.interface = header->interface;
    status.alt = header->alt;
    if (channel->current) {
        SetupPacket setup;
        setup.bmRequestType = 0x01;
        setup.bRequest = 11;  // SET_INTERFACE
        setup.wValue = header->alt;
        setup.wIndex = header->interface;
        uint32_t done = 0;
        status.status = redirStatus(channel->current->control(setup, nullptr, done));
    }
    usbredirparser_send_alt_setting_status(channel->parser, id, &status);
}

void UsbredirChannel::getAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* header)
{
    UsbredirChannel* channel = self(priv);
    usb_redir_alt_setting_status_header status{};
    status.status = channel->current ? usb_redir_success : usb_redir_ioerror;
    status.interface = header->interface;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(channel->parser, id, &status);
}

// Only waiting IN transfers can be cancelled, as other requests are answered inside their
// callbacks; an id not found is ignored.
void UsbredirChannel::cancelDataPacket(void* priv, uint64_t id)
{
    UsbredirChannel* channel = self(priv);
    for (auto it = channel->pendingIn.begin(); it != channel->pendingIn.end(); ++it) {
        if (it->id == id) {
            const PendingIn transfer = *it;
            channel->pendingIn.erase(it);
            channel->answerBulkIn(transfer, usb_redir_cancelled, nullptr, 0);
            return;
        }
    }
}

void UsbredirChannel::controlPacket(void* priv, uint64_t id, usb_redir_control_packet_header* header, uint8_t* data,
                                    int length)
{
    UsbredirChannel* channel = self(priv);
    SetupPacket setup;
    setup.bmRequestType = header->requesttype;
    setup.bRequest = header->request;
    setup.wValue = header->value;
    setup.wIndex = header->index;
    setup.wLength = header->length;
    // Sized by wLength, so an IN answer has room for all the host asked for, and an OUT packet
    // with less data is filled up with zeros.
    std::vector<uint8_t> buffer(setup.wLength);
    if (!setup.isIn() && data)
        std::memcpy(buffer.data(), data, std::min<size_t>(size_t(length), buffer.size()));
    // The callback owns the packet data and has to free it, here once it is copied.
    if (data)
        usbredirparser_free_packet_data(channel->parser, data);
    uint32_t transferred = 0;
    Status status = Status::NoDevice;
    if (channel->current)
        status = channel->current->control(setup, buffer.data(), transferred);
    usb_redir_control_packet_header reply = *header;
    reply.status = redirStatus(status);
    reply.length = uint16_t(std::min<uint32_t>(transferred, setup.wLength));
    if (setup.isIn())
        usbredirparser_send_control_packet(channel->parser, id, &reply, buffer.data(), reply.length);
    else
        usbredirparser_send_control_packet(channel->parser, id, &reply, nullptr, 0);
}

void UsbredirChannel::bulkPacket(void* priv, uint64_t id, usb_redir_bulk_packet_header* header, uint8_t* data,
                                 int length)
{
    UsbredirChannel* channel = self(priv);
    // The length comes in two 16-bit halves: length_high 1 and length 0x0200 give 0x10200, or
    // 66048 bytes.
    const uint32_t wanted = uint32_t(header->length) | uint32_t(header->length_high) << 16;
    if (header->endpoint & 0x80) {
        if (data)
            usbredirparser_free_packet_data(channel->parser, data);
        const PendingIn transfer{id, header->endpoint, wanted, header->stream_id};
        // Only a transfer the device has no data for is kept. Its reply then comes from service or
        // a cancel, or not at all after a detach.
        if (!channel->tryBulkIn(transfer))
            channel->pendingIn.push_back(transfer);
        return;
    }
    uint32_t done = 0;
    Status status = Status::NoDevice;
    if (channel->current)
        status = channel->current->bulkOut(header->endpoint, data, uint32_t(length), done, 1000);
    // bulkOut is given the parser's buffer itself, so it is freed only afterwards.
    if (data)
        usbredirparser_free_packet_data(channel->parser, data);
    usb_redir_bulk_packet_header reply = *header;
    reply.status = redirStatus(status);
    reply.length = uint16_t(done & 0xFFFF);
    reply.length_high = uint16_t(done >> 16);
    usbredirparser_send_bulk_packet(channel->parser, id, &reply, nullptr, 0);
}

// True means the transfer has been answered and must not be kept; false means it still waits.
bool UsbredirChannel::tryBulkIn(const PendingIn& transfer)
{
    if (!current) {
        answerBulkIn(transfer, usb_redir_ioerror, nullptr, 0);
        return true;
    }
    std::vector<uint8_t> buffer(transfer.length);
    uint32_t received = 0;
    // No waiting: a device without data NAKs, and the transfer is offered again later.
    const Status status = current->bulkIn(transfer.endpoint, buffer.data(), transfer.length, received, 0);
    if (status == Status::Timeout)
        return false;
    answerBulkIn(transfer, redirStatus(status), buffer.data(), received);
    return true;
}

void UsbredirChannel::answerBulkIn(const PendingIn& transfer, uint8_t status, const uint8_t* data, uint32_t length)
{
    if (!parser)
        return;
    usb_redir_bulk_packet_header reply{};
    reply.endpoint = transfer.endpoint;
    reply.status = status;
    // Split into halves as bulkPacket joined them: 66048 becomes 0x0200 and 1.
    reply.length = uint16_t(length & 0xFFFF);
    reply.length_high = uint16_t(length >> 16);
    reply.stream_id = transfer.streamId;
    usbredirparser_send_bulk_packet(parser, transfer.id, &reply, const_cast<uint8_t*>(data), int(length));
}

} // namespace OVD::Sim
