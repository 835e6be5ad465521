#pragma once
// Test rig for the device side of the engine: a simulated Pixavon on an installed simulated bus,
// announced through the real notifier stack as a device handle, with the USB layer's clock
// (and the simulated device's time) on a virtual clock so that polls do not wait in real time.
// Also the demo packages the engine reads.

#include "demofirmware.h"
#include "filestore.h"
#include "packagewriter.h"
#include "pixavonxmegausbdevice.h"
#include "pixavonxmegausbnotifier.h"
#include "qtxmegausbnotifier.h"
#include "simulated/clocktimesource.h"
#include "simulatedbus.h"
#include "simulatedpixavon.h"
#include "simulatorpresets.h"
#include "virtualclock.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace FirmwareTest {

using OVD::Sim::SimulatedBus;
using OVD::Sim::SimulatedPixavon;
using OVD::Sim::SimulatorPresets;
using OVD::USB::PixavonXmegaUSBDevice;
using Handle = OVD::USB::QtXmegaUSBDevice<PixavonXmegaUSBDevice>;
namespace Demo = OVD::Pixavon::DemoFirmware;

constexpr uint32_t kDeviceId = 0x2A7C5EE6;

inline SimulatedPixavon::Uuid testUuid()
{
    return {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
}

inline std::shared_ptr<SimulatedPixavon> makeDevice(SimulatorPresets::Firmware firmware, double scale = 0.0)
{
    return SimulatorPresets::makePixavon(firmware, testUuid(), scale);
}

class Rig : private OVD::USB::QtXmegaUSBNotifier<PixavonXmegaUSBDevice>::Delegate {
public:
    explicit Rig(std::shared_ptr<SimulatedPixavon> device, bool virtualTime = true)
        : pixavon(std::move(device)), bus(std::make_shared<SimulatedBus>())
    {
        if (virtualTime) {
            clockOverride = std::make_unique<OVD::USB::Clock::Override>(clock);
            bus->setTimeSource(std::make_shared<OVD::USB::ClockTimeSource>());
        }
        SimulatedBus::install(bus);
        bus->plug(pixavon);
        notifier = new OVD::USB::QtXmegaUSBNotifier<PixavonXmegaUSBDevice>();
        notifier->setUSBNotifier(new OVD::USB::PixavonXmegaUSBNotifier());
        notifier->setDelegate(this);
        notifier->startUSBNotifier(false); // attached devices are announced before this returns
    }

    ~Rig() override
    {
        handles.clear();
        notifier->setDelegate(nullptr);
        notifier->release();
        SimulatedBus::uninstall();
        clockOverride.reset();
    }

    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool announced() const { return !handles.empty(); }
    const Handle& handle() const { return handles.front(); }
    PixavonXmegaUSBDevice* device() const { return handles.empty() ? nullptr : handles.front().devicePtr(); }
    void unplug() { bus->unplug(pixavon); }

    std::shared_ptr<SimulatedPixavon> pixavon;
    std::shared_ptr<SimulatedBus> bus;
    OVD::USB::VirtualClock clock;

private:
    void onDeviceAdded(const Handle& handle) override { handles.push_back(handle); }
    void onDeviceRebooted(const Handle&) override {}
    void onDeviceRemoved(const Handle&) override {}

    std::unique_ptr<OVD::USB::Clock::Override> clockOverride;
    OVD::USB::QtXmegaUSBNotifier<PixavonXmegaUSBDevice>* notifier = nullptr;
    std::vector<Handle> handles;
};

// A package image for one part of the device.
inline OVD::Pixavon::PackageTool::PackageImage partImage(uint8_t resourceId, uint32_t address, uint32_t version,
                                                         const std::vector<uint8_t>& data, bool compress = true)
{
    OVD::Pixavon::PackageTool::PackageImage image;
    image.data = data;
    image.version = version;
    image.resourceId = resourceId;
    image.addressOffset = address;
    image.compress = compress;
    image.devices = {{1, kDeviceId}};
    return image;
}

// A folder with one package and a file store that reads it.
class PackageFolder {
public:
    PackageFolder() { store.setPaths({dir.path().toStdString()}); }

    bool write(const std::vector<OVD::Pixavon::PackageTool::PackageImage>& images, const char* name = "firmware.bin")
    {
        OVD::Pixavon::PackageTool::PackageWriter writer;
        for (const auto& image : images)
            writer.add(image);
        return writer.writeFile(dir.filePath(name).toStdString());
    }

    // The demo package of a release: Sonix image (part 1) and processor image (part 2).
    bool writeDemo(Demo::Generation generation = Demo::Generation::Current)
    {
        const Demo::FirmwareSet set = Demo::makeFirmwareSet(generation);
        return write({partImage(Demo::kSonixResourceId, Demo::kSonixAddress, set.sonixVersion, set.sonix),
                      partImage(Demo::kCpuResourceId, Demo::kCpuAddress, set.cpuChecksum, set.cpu)});
    }

    QTemporaryDir dir;
    OVD::Pixavon::FirmwareUpdate::FileStore store;
};

// The device's expected Sonix image after an update: the package image with its serial.
inline std::vector<uint8_t> patchedSonix(const std::vector<uint8_t>& generic)
{
    std::vector<uint8_t> image = generic;
    std::array<uint8_t, 16> uuid = testUuid();
    Demo::patchSerial(image, Demo::serialFromUuid(uuid));
    return image;
}

// Vendor requests with this bRequest in the device's log.
inline int countRequests(const SimulatedPixavon& device, int code)
{
    int count = 0;
    for (const auto& entry : device.vendorRequests())
        count += entry.setup.bRequest == code;
    return count;
}

} // namespace FirmwareTest
