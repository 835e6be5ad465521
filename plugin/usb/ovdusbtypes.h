#pragma once
// Result codes and records shared by every binding of the USB platform layer.

#include <cstdint>

namespace OVD::USB {

class IUSBDevice;

// The values are part of the interface: callers store and compare them.
enum OVDUsbReturn : int {
    OVDUsb_Success = 0,
    OVDUsb_Error = 1,
    OVDUsb_NoResources = 2,
    OVDUsb_NoDevice = 3,
    OVDUsb_BadArgument = 4,
    OVDUsb_ExclusiveAccess = 5,
    OVDUsb_NotOpen = 6,
    OVDUsb_NotAttached = 7,
    OVDUsb_Aborted = 8,
    OVDUsb_NotResponding = 9,
    // 10 is not used.
    OVDUsb_BufferTooSmall = 11,
    OVDUsb_UnknownPipe = 12,
    OVDUsb_NotEnoughPower = 13,
    OVDUsb_EndpointNotFound = 14,
    OVDUsb_ConfigNotFound = 15,
    OVDUsb_TransactionTimeout = 16,
    OVDUsb_PipeStalled = 17,
    OVDUsb_InterfaceNotFound = 18,
    // The system does not let this user open the device (on Linux: the device node is not
    // writable, typically because no udev rule gives the user access).
    OVDUsb_NotPermitted = 19,
};

// One control transfer on the default pipe.
struct OVDUsb_DevRequest {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
    void* pData = nullptr;
    uint32_t wLenDone = 0;           // bytes moved, filled by the transfer
    uint32_t noDataTimeout = 0;      // milliseconds
    uint32_t completionTimeout = 0;  // milliseconds
};

// 0xFFFF in a field matches any value.
constexpr uint16_t kOVDUsbFindAny = 0xFFFF;

struct OVDUsb_FindInterfaceRequest {
    uint16_t bInterfaceClass = kOVDUsbFindAny;
    uint16_t bInterfaceSubClass = kOVDUsbFindAny;
    uint16_t bInterfaceProtocol = kOVDUsbFindAny;
    uint16_t bAlternateSetting = kOVDUsbFindAny;
};

// A count of zero leaves that field unfiltered.
struct OVDUsb_DeviceMatch {
    const uint32_t* vendorIds = nullptr;
    uint32_t vendorIdCount = 0;
    const uint32_t* productIds = nullptr;
    uint32_t productIdCount = 0;
};

using OVDUsb_DeviceCallback = void (*)(IUSBDevice* device, void* refcon);
using OVDUsb_AsyncCallback = void (*)(OVDUsbReturn result, uint32_t bytesTransferred, void* user);

// Pipe property codes, as the USB standard numbers them.
constexpr uint8_t kOVDUsbDirectionOut = 0;
constexpr uint8_t kOVDUsbDirectionIn = 1;
constexpr uint8_t kOVDUsbTransferControl = 0;
constexpr uint8_t kOVDUsbTransferIsochronous = 1;
constexpr uint8_t kOVDUsbTransferBulk = 2;
constexpr uint8_t kOVDUsbTransferInterrupt = 3;

// Device speed codes reported by GetDeviceSpeed.
constexpr uint8_t kOVDUsbSpeedLow = 0;
constexpr uint8_t kOVDUsbSpeedFull = 1;
constexpr uint8_t kOVDUsbSpeedHigh = 2;
constexpr uint8_t kOVDUsbSpeedSuper = 3;

} // namespace OVD::USB
