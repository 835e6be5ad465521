#pragma once
// What a simulated USB function shows the simulated bus: descriptors, transfer results and
// the time source the device runs on.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace OVD::Sim {

enum class Status {
    Ok,
    Stall,     // the device refused the request or the pipe is halted
    NoDevice,  // the device is not attached (any more)
    Timeout,   // the device did not answer in time
    Overflow,  // the device sent more than the buffer holds
};

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool isIn() const { return (bmRequestType & 0x80) != 0; }
};

struct EndpointDescriptor {
    uint8_t address = 0;        // bit 7 set for IN
    uint8_t attributes = 2;     // transfer type in bits 0-1 (2 = bulk)
    uint16_t maxPacketSize = 64;
    uint8_t interval = 0;

    bool isIn() const { return (address & 0x80) != 0; }
    uint8_t transferType() const { return attributes & 0x03; }
};

struct InterfaceDescriptor {
    uint8_t number = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0xFF;
    uint8_t interfaceSubClass = 0xFF;
    uint8_t interfaceProtocol = 0xFF;
    std::vector<EndpointDescriptor> endpoints;
};

struct DeviceDescriptor {
    uint16_t bcdUSB = 0x0200;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t maxPacketSize0 = 64;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    uint8_t iManufacturer = 1;
    uint8_t iProduct = 2;
    uint8_t iSerialNumber = 3;
    uint8_t numConfigurations = 1;
};

// Device speed as the bus reports it.
enum class Speed { Low, Full, High };

// Monotonic time and sleeping, injectable so that tests run on virtual time.
class TimeSource {
public:
    using Duration = std::chrono::nanoseconds;
    virtual ~TimeSource() = default;
    virtual Duration now() = 0;
    virtual void sleep(Duration duration) = 0;
};

// The real steady clock.
class SteadyTimeSource final : public TimeSource {
public:
    Duration now() override;
    void sleep(Duration duration) override;
};

} // namespace OVD::Sim
