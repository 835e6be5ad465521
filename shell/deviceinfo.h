#pragma once

class Family;
class VisibleDevice;

// One entry of the device list: the device and the family it named when it arrived.
struct DeviceInfo {
    VisibleDevice* device = nullptr;
    Family* family = nullptr;
};
