#pragma once
// Pure helpers over libusb's parsed descriptors: which interfaces match a find request and
// which pipes an interface setting has. Pipe reference n is the nth endpoint of the setting, in
// descriptor order.

#include "ovdusbtypes.h"

#include <vector>

struct libusb_config_descriptor;

namespace OVD::USB {

struct LibusbPipe {
    uint8_t address = 0;
    uint8_t direction = 0;     // 0 OUT, 1 IN
    uint8_t transferType = 0;  // USB standard codes, 2 = bulk
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;
};

struct LibusbInterfaceSetting {
    uint8_t number = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<LibusbPipe> pipes;
};

// The interfaces of the configuration in their current setting (the first alternate setting,
// which is what a freshly configured device uses) that match the request; null matches all.
std::vector<LibusbInterfaceSetting> MatchInterfaces(const libusb_config_descriptor* config,
                                                    const OVDUsb_FindInterfaceRequest* request);

// The pipes of one interface setting; empty when the setting does not exist.
std::vector<LibusbPipe> PipesOfSetting(const libusb_config_descriptor* config, uint8_t interfaceNumber,
                                       uint8_t alternateSetting);

// Speed code as GetDeviceSpeed reports it, from libusb_get_device_speed.
uint8_t SpeedCodeFromLibusb(int speed);

// A location id in the usual layout: bus number in the top byte, then one nibble per port.
uint32_t LocationIdFromPorts(uint8_t bus, const uint8_t* ports, int portCount);

} // namespace OVD::USB
