#pragma once
// The plug-in's device object: IPixavon over one device handle and one firmware updater.
//
// Version queries may come from the GUI thread while the worker runs an update. They never
// reach the device or the updater's caches during a run: every use of the updater is serialised
// by one lock, and while a run is going the queries answer from the last values they read.

#include "ipixavon.h"
#include "pixavonxmegausbdevice.h"
#include "qtxmegausbdevice.h"
#include "xmegafirmwareupdater.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OVD::Pixavon {

class PixavonXmegaDevice : public IPixavon {
public:
    using Handle = OVD::USB::QtXmegaUSBDevice<OVD::USB::PixavonXmegaUSBDevice>;

    static constexpr uint32_t kCpuReadyPollMs = 50;

    // The updater is made for the device object that is current now; it keeps using that one.
    explicit PixavonXmegaDevice(const Handle& handle);
    ~PixavonXmegaDevice() override;

    bool getProductId(uint16_t& productId) override;
    bool isCPUReady() override;
    bool waitForCPUReady(uint32_t timeoutMs) override;
    void setFileStore(FirmwareUpdate::FileStore* store) override;
    bool isFirmwareCurrent() override;
    bool getFirmwareString(std::string& out) override;
    bool getReleaseVersionString(std::string& out) override;
    bool beginStagedProgramming() override;
    FirmwareUpdate::UpdateResult program(FirmwareUpdate::UpdateProgress& progress) override;
    bool endStagedProgramming() override;
    std::string uniqueId() const override;
    // A UUID as uniqueId() writes it.
    static std::string uniqueIdText(const OVD::USB::XmegaUSBDevice::UUID& uuid);

    // One updatable part's versions on the device and in the installed package.
    struct PartVersions {
        std::string name;
        bool deviceKnown = false;
        uint32_t device = 0;
        bool packageKnown = false;
        uint32_t package = 0;
    };
    // The updatable parts in table order; false without an updater or while a run is going.
    bool partVersions(std::vector<PartVersions>& out);

    void setVerifyAfterWrite(bool verify) override;
    // Stops the running program() at its next safe point (no later part, no stamp); any thread.
    bool cancelProgramming() override;
    bool hasPendingDeviceData() override;
    FirmwareUpdate::UpdateResult restoreDeviceData() override;
    // Writes the kept copy back whatever the sector now holds (the user has decided), or sets
    // an unusable one aside; fails when it could not be written or read back right.
    FirmwareUpdate::UpdateResult restoreDeviceDataAnyway() override;
    // Whether a copy of the device's own data waits here, and whether it would go back by
    // itself or only when the user decides (the sector holds what no interrupted update leaves,
    // or the copy is unusable). Reads the sector; writes nothing.
    enum class KeptData { None, GoesBack, NeedsDecision, Unusable };
    KeptData keptDataState();
    std::string serialNumber() const override;
    bool packageDamaged(std::string& error) override;
    bool hasPackageFirmware() override;
    bool getPackageReleaseString(std::string& out) override;

    bool isProgramming() const { return running.load(); }
    bool hasUpdater() const { return updater != nullptr; }
    const Handle& deviceHandle() const { return handle; }

private:
    FirmwareUpdate::UpdateResult writeBackDeviceData(bool anyway);
    OVD::USB::PixavonXmegaUSBDevice* currentDevice();
    // Takes the engine lock for a version query; false while a run is going, when the query
    // answers from the last values instead.
    bool lockForQuery(std::unique_lock<std::mutex>& lock);
    bool computeFirmwareCurrent();
    bool computeFirmwareString(std::string& out);

    Handle handle;
    std::unique_ptr<FirmwareUpdate::XmegaFirmwareUpdater> updater;

    std::mutex engineMutex;        // every use of the updater
    std::atomic<bool> running{false};

    std::mutex answerMutex;        // the last answers, for queries during a run
    bool knownCurrent = false;
    bool lastCurrent = false;
    bool knownFirmware = false;
    std::string lastFirmware;
    bool knownRelease = false;
    std::string lastRelease;
};

} // namespace OVD::Pixavon
