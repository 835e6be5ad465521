/*
 * Turns libusb's parsed configuration tree into plain value structs, and packs speed and location
 * codes. MatchInterfaces looks only at the first alternate setting of an interface, PipesOfSetting
 * at all of them, but both copy through settingOf, so pipes come out in the same order from
 * either. The results hold no pointers into the configuration, which may be freed afterwards.
 */
#include "libusbdescriptors.h"

#include <libusb.h>

namespace OVD::USB {

namespace {

LibusbInterfaceSetting settingOf(const libusb_interface_descriptor& d)
{
    LibusbInterfaceSetting setting;
    setting.number = d.bInterfaceNumber;
    setting.alternateSetting = d.bAlternateSetting;
    setting.interfaceClass = d.bInterfaceClass;
    setting.interfaceSubClass = d.bInterfaceSubClass;
    setting.interfaceProtocol = d.bInterfaceProtocol;
    // A null endpoint array yields no pipes, whatever count the descriptor claims.
    for (int i = 0; i < d.bNumEndpoints && d.endpoint; ++i) {
        const libusb_endpoint_descriptor& e = d.endpoint[i];
        LibusbPipe pipe;
        pipe.address = e.bEndpointAddress;
        // The top address bit gives the direction: 0x81 is IN, 0x02 is OUT. The stored address
        // keeps that bit, as libusb expects it in an endpoint address.
        pipe.direction = (e.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? kOVDUsbDirectionIn : kOVDUsbDirectionOut;
        pipe.transferType = e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        // Bits 11-12 carry extra transactions per microframe, not the packet size.
        pipe.maxPacketSize = e.wMaxPacketSize & 0x7FF;
        pipe.interval = e.bInterval;
        setting.pipes.push_back(pipe);
    }
    return setting;
}

bool matches(uint16_t wanted, uint8_t value)
{
    return wanted == kOVDUsbFindAny || wanted == value;
}

} // namespace

std::vector<LibusbInterfaceSetting> MatchInterfaces(const libusb_config_descriptor* config,
                                                    const OVDUsb_FindInterfaceRequest* request)
{
    std::vector<LibusbInterfaceSetting> found;
    if (!config || !config->interface)
        return found;
    // Stands in for a null request, so its default field values must be wildcards for null to
    // match everything.
    const OVDUsb_FindInterfaceRequest any;
    const OVDUsb_FindInterfaceRequest& find = request ? *request : any;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 || !interface.altsetting)
            continue;
        const libusb_interface_descriptor& current = interface.altsetting[0];
        if (matches(find.bInterfaceClass, current.bInterfaceClass) &&
            matches(find.bInterfaceSubClass, current.bInterfaceSubClass) &&
            matches(find.bInterfaceProtocol, current.bInterfaceProtocol) &&
            matches(find.bAlternateSetting, current.bAlternateSetting))
            found.push_back(settingOf(current));
    }
    return found;
}

std::vector<LibusbPipe> PipesOfSetting(const libusb_config_descriptor* config, uint8_t interfaceNumber,
                                       uint8_t alternateSetting)
{
    if (!config || !config->interface)
        return {};
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && interface.altsetting; ++a) {
            const libusb_interface_descriptor& d = interface.altsetting[a];
            // Compared by descriptor number, not array index, because interface numbers may have
            // gaps.
            if (d.bInterfaceNumber == interfaceNumber && d.bAlternateSetting == alternateSetting)
                return settingOf(d).pipes;
        }
    }
    return {};
}

uint8_t SpeedCodeFromLibusb(int speed)
{
    switch (speed) {
    case LIBUSB_SPEED_LOW:
        return kOVDUsbSpeedLow;
    case LIBUSB_SPEED_HIGH:
        return kOVDUsbSpeedHigh;
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS:
        return kOVDUsbSpeedSuper;
    // Full speed, and also every code not listed above, such as an unknown speed.
    default:
        return kOVDUsbSpeedFull;
    }
}

uint32_t LocationIdFromPorts(uint8_t bus, const uint8_t* ports, int portCount)
{
    uint32_t location = static_cast<uint32_t>(bus) << 24;
    // Bus 1 with ports 2 and 3 gives 0x01000000 | 0x00200000 | 0x00030000 = 0x01230000. Six
    // nibbles fill the low 24 bits; a seventh port would make the shift negative, so the loop
    // stops there. A port above 15 keeps only its low four bits.
    for (int i = 0; i < portCount && i < 6 && ports; ++i)
        location |= static_cast<uint32_t>(ports[i] & 0x0F) << (20 - 4 * i);
    return location;
}

} // namespace OVD::USB
