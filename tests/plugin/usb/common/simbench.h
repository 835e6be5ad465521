#pragma once
// Test bench over the simulated bus: installs a bus for the test's lifetime, plugs simulated
// Pixavons, and collects the platform devices that the USB layer reports for them.

#include "iusbdevice.h"
#include "ovdusbnotification.h"
#include "pixavonxmegausbdevice.h"
#include "simulated/clocktimesource.h"
#include "simulatedbus.h"
#include "simulatedpixavon.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <vector>

namespace UsbTest {

using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using OVD::USB::IUSBDevice;
using OVD::USB::PixavonXmegaUSBDevice;
using OVD::USB::XmegaUSBDevice;

struct ReleaseDevice {
    void operator()(XmegaUSBDevice* device) const
    {
        if (device)
            device->release();
    }
};
using PixavonPtr = std::unique_ptr<PixavonXmegaUSBDevice, ReleaseDevice>;

// A small device that is quick to make: 1 MiB EEPROM of 64 KiB sectors and 256-byte pages.
inline SimulatedPixavon::Config smallConfig()
{
    SimulatedPixavon::Config config;
    config.eeproms = {SimulatedPixavon::EepromGeometry{1024 * 1024, 64 * 1024, 256}};
    return config;
}

class SimBench {
public:
    // The bus keeps time by the layer's clock from the start: install a virtual clock first.
    SimBench() : bus(std::make_shared<SimulatedBus>())
    {
        bus->setTimeSource(std::make_shared<OVD::USB::ClockTimeSource>());
        SimulatedBus::install(bus);
    }
    ~SimBench()
    {
        stop();
        SimulatedBus::uninstall();
    }
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    std::shared_ptr<SimulatedPixavon> plug(const SimulatedPixavon::Config& config = smallConfig())
    {
        auto device = std::make_shared<SimulatedPixavon>(config);
        bus->plug(device);
        return device;
    }

    // Watches every device on the bus (or the given match).
    bool start(const OVD::USB::OVDUsb_DeviceMatch* match = nullptr)
    {
        notification = OVD::USB::OVDUsb_InstallDeviceNotification(&added, this, &removed, this, match, nullptr);
        return notification != nullptr;
    }

    void stop()
    {
        OVD::USB::OVDUsb_UninstallDeviceNotification(notification);
        notification = nullptr;
        for (IUSBDevice* device : arrived)
            device->Release();
        arrived.clear();
        removals.clear();
    }

    static void settle() { QCoreApplication::processEvents(); }

    // The protocol object for the nth reported device, set up as the notifier would.
    PixavonPtr protocol(size_t index = 0)
    {
        if (index >= arrived.size())
            return PixavonPtr();
        return PixavonPtr(static_cast<PixavonXmegaUSBDevice*>(PixavonXmegaUSBDevice::createInstance(arrived[index])));
    }

    std::shared_ptr<SimulatedBus> bus;
    OVD::USB::_OVDUsb_Notifier* notification = nullptr;
    std::vector<IUSBDevice*> arrived;  // each with a reference of the bench's own
    std::vector<IUSBDevice*> removals; // pointers only, for identity checks

private:
    static void added(IUSBDevice* device, void* refcon)
    {
        device->AddRef();
        static_cast<SimBench*>(refcon)->arrived.push_back(device);
    }
    static void removed(IUSBDevice* device, void* refcon)
    {
        static_cast<SimBench*>(refcon)->removals.push_back(device);
    }
};

// The vendor requests of a log, as (bRequest, wValue, wLength) triples.
struct Request {
    int code;
    int value;
    int length;
    bool operator==(const Request& other) const
    {
        return code == other.code && value == other.value && length == other.length;
    }
};

inline std::vector<Request> vendorRequests(const SimulatedPixavon& device)
{
    std::vector<Request> list;
    for (const auto& entry : device.vendorRequests())
        list.push_back({entry.setup.bRequest, entry.setup.wValue, entry.setup.wLength});
    return list;
}

inline QString describe(const std::vector<Request>& list)
{
    QStringList parts;
    for (const Request& r : list)
        parts << QStringLiteral("%1/%2/%3").arg(r.code).arg(r.value).arg(r.length);
    return parts.join(QLatin1Char(' '));
}

} // namespace UsbTest
