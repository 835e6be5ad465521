#pragma once
// The vendor-request protocol of the device's XMEGA microcontroller over one platform device:
// identity and mode, reboot, the paged register window, the EEPROM sessions and bulk page
// transfers, and the bootloader's application flash requests. Not product specific.
//
// Every operation returns true on success; out-parameters are written only on success. The
// object is reference counted (starts at 1) and takes no locks.

#include "makedevrequest.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace OVD::USB {

class IUSBDevice;
class IUSBInterface;

class XmegaUSBDevice {
public:
    // 16 raw bytes as the device sends them; all 0xFF when unset. Compared bytewise.
    struct UUID {
        std::array<uint8_t, 16> bytes;
        UUID() { bytes.fill(0xFF); }
        explicit UUID(const std::array<uint8_t, 16>& raw) : bytes(raw) {}
        bool operator==(const UUID& other) const { return bytes == other.bytes; }
        bool operator!=(const UUID& other) const { return bytes != other.bytes; }
        bool operator<(const UUID& other) const { return bytes < other.bytes; }
    };

    class ProgressCallback {
    public:
        virtual ~ProgressCallback() = default;
        virtual void progress(unsigned int index, unsigned int count) = 0;
        // Asked before each chunk after the first: true stops the transfer there, whole chunks
        // moved, and the transfer fails (the caller then ends the session).
        virtual bool stopRequested() const { return false; }
    };

    // Fills `length` bytes at `out` with the next bytes to write; false stops the write.
    using ChunkSource = std::function<bool(uint8_t* out, uint32_t length)>;
    // Takes the next `length` bytes read; false stops the read.
    using ChunkSink = std::function<bool(const uint8_t* data, uint32_t length)>;

    // Vendor request codes.
    enum Request : uint8_t {
        kGetBootloaderId = 0,
        kProgramDeviceIdentity = 1,
        kProgramDeviceUUID = 2,
        kGetDeviceFlashInfo = 3,
        kEraseFlashApp = 4,
        kWriteFlashApp = 5,
        kReadFlashApp = 6,
        kGetDeviceUUID = 16,
        kIsInBootloader = 16,
        kGetChecksumStatus = 17,
        kReboot = 18,
        kEepromStatus = 48,
        kBeginEepromSession = 49,
        kEndEepromSession = 50,
        kGetNumberOfEeproms = 51,
        kSetSelectedEeprom = 52,
        kGetEepromInfo = 53,
        kFullEraseEeprom = 54,
        kEraseEepromSectors = 55,
        kGetEepromEraseProgress = 56,
        kWriteEepromPages = 57,
        kReadEepromPages = 58,
        kFinishEepromRead = 59,
        kSelectRegisterPage = 80,
        kWriteRegisters = 82,
        kReadRegisters = 83,
    };

    static constexpr uint8_t kDeviceInType = 0xC0;
    static constexpr uint8_t kInterfaceInType = 0xC1;
    static constexpr uint8_t kInterfaceOutType = 0x41;
    static constexpr uint32_t kRegisterPageSize = 0x10000;
    static constexpr uint32_t kFlashBlockLimit = 2048;
    static constexpr uint32_t kEepromChunkLimit = 32768;
    static constexpr uint32_t kBulkTimeoutMs = 7000;
    static constexpr uint32_t kFinishWriteTimeoutMs = 5000;
    static constexpr int kOpenAttempts = 3;
    static constexpr unsigned int kOpenRetryDelayMs = 500;
    // Status reads allowed while waiting for a session to close: far more than a device needs.
    static constexpr int kSessionCloseStatusPolls = 1000;
    // Chunks of a multi-chunk EEPROM transfer kept on their way at once, so the bus never waits
    // for the host between two of them.
    static constexpr uint32_t kTransfersInFlight = 3;

    explicit XmegaUSBDevice(IUSBDevice* device);
    XmegaUSBDevice(const XmegaUSBDevice&) = delete;
    XmegaUSBDevice& operator=(const XmegaUSBDevice&) = delete;

    // Why a set-up failed. OpenFailed: the device could not be opened for another reason
    // (busy) in the attempts made.
    enum class SetupFailure { None, NotPermitted, OpenFailed, Other };

    // One set-up: the open attempts to make, from `firstAttempt` (counting from 0, each after the
    // retry delay but the very first) up to `lastAttempt` (at most kOpenAttempts - 1), and, once
    // it has ended, why it failed. The notifier tries once on its own thread and makes the
    // retries, with their waits, on a thread of their own.
    struct Setup {
        int firstAttempt = 0;
        int lastAttempt = kOpenAttempts - 1;
        SetupFailure failure = SetupFailure::None;
    };

    int addRef();
    int release();

    // Opens, configures and claims the device; an open the system refuses for want of
    // permission is not tried again (another attempt cannot succeed). `setup` says which
    // attempts to make and gets why it failed.
    bool doDeviceSetup(Setup& setup);
    bool configureDevice();
    bool openUsbInterface();

    // Identity and mode.
    bool getVendorId(uint16_t& vendorId);
    bool getProductId(uint16_t& productId);
    bool getDeviceUUID(UUID& uuid);
    bool isInBootloader(bool& inBootloader);
    bool getBootloaderId(uint16_t& first, uint16_t& second);
    bool getChecksumStatus(uint32_t& first, uint32_t& second);
    bool programDeviceIdentity(uint16_t first, uint16_t second);
    bool programDeviceUUID(const UUID& uuid);
    bool reboot();
    bool rebootToBootloader();

    // Application flash (bootloader requests).
    bool getDeviceFlashInfo(uint16_t& pageSize, uint16_t& second);
    bool eraseAppBinary();
    bool programAppBinary(uint32_t size, const void* data);
    bool writeFlashApp(uint32_t page, uint32_t length, const uint8_t* data);
    bool finaliseFlashApp();
    bool readAppBinary(uint32_t size, void* data);
    bool readFlashApp(uint32_t page, uint32_t length, uint8_t* data);

    // Register window.
    bool readRegisters(uint32_t address, uint32_t length, void* data);
    bool writeRegisters(uint32_t address, uint32_t length, const void* data);

    // EEPROM.
    bool isInEepromSession(bool& inSession);
    bool beginEepromSession();
    bool endEepromSession();
    bool getNumberOfEeproms(uint16_t& count);
    bool setSelectedEeprom(uint16_t eeprom);
    bool getSelectedEeprom(uint16_t& eeprom);
    bool getEepromInfo(uint64_t& size, uint32_t& sectorSize, uint32_t& pageSize);
    bool fullEraseEeprom();
    bool eraseEepromSectors(uint32_t firstSector, uint32_t count);
    bool getEepromEraseProgress(uint32_t& pending, bool& progressValid, uint32_t& done, uint32_t& extra);
    bool writeEeprom(uint32_t firstPage, uint32_t length, const void* data, ProgressCallback* progress);
    bool writeEepromPages(uint32_t firstPage);
    bool writeEepromData(uint32_t length, const uint8_t* data, ProgressCallback* progress);
    bool finishEepromWrite();
    bool eepromWriteInProgress(bool& inProgress);
    bool readEeprom(uint32_t firstPage, uint32_t length, void* data, ProgressCallback* progress);
    bool readEepromPages(uint32_t firstPage);
    bool readEepromData(uint32_t length, uint8_t* data, ProgressCallback* progress);
    bool finishEepromRead();
    bool eepromReadInProgress(bool& inProgress);
    bool getEepromReadMaxPacketSize(uint32_t& packetSize);
    bool getTransferSize(uint16_t packetSize, uint32_t& pageSize, uint32_t& remainder, uint32_t& chunkSize);
    // writeEeprom and readEeprom with the data made or taken a chunk at a time, on the same
    // requests. `pageSize` is the selected EEPROM's page size when the caller already knows it
    // (0: asked from the device first, as writeEeprom does).
    bool writeEepromFrom(uint32_t firstPage, uint32_t length, uint32_t pageSize, const ChunkSource& source,
                         ProgressCallback* progress);
    bool readEepromInto(uint32_t firstPage, uint32_t length, uint32_t pageSize, const ChunkSink& sink,
                        ProgressCallback* progress);

    uint8_t interfaceNumber() const { return ifNumber; }
    uint8_t bulkInPipe() const { return inPipe; }
    uint8_t bulkOutPipe() const { return outPipe; }
    uint16_t bulkInPacketSize() const { return inPacketSize; }
    uint16_t bulkOutPacketSize() const { return outPacketSize; }
    uint32_t currentRegisterPage() const { return registerPage; }
    IUSBDevice* platformDevice() const { return usbDevice; }

    // EEPROM sessions held by this host through this object (scope guards above it count them),
    // so that a session the device reports but nobody here holds is known as one left open by
    // an earlier, interrupted run.
    void noteSessionHeld() { hostSessions.fetch_add(1); }
    void noteSessionReleased() { hostSessions.fetch_sub(1); }
    bool hostHoldsSession() const { return hostSessions.load() > 0; }

    // After a failed request: false when the device has gone from the bus (or this object lost
    // it), true while it still answers at the USB level, whatever it answered.
    bool isStillAttached();

protected:
    virtual ~XmegaUSBDevice();

    MakeDevRequest usbDeviceInRequest(uint8_t code) const;
    MakeDevRequest usbInRequest(uint8_t code) const;
    MakeDevRequest usbOutRequest(uint8_t code) const;

private:
    struct TransferLayout {
        uint32_t pageSize = 0;
        uint32_t unit = 0;
        uint32_t chunk = 0;
    };

    bool readStatus(uint8_t status[6]);
    bool transferLayout(uint16_t packetSize, TransferLayout& layout);
    static bool makeLayout(uint32_t pageSize, uint16_t packetSize, TransferLayout& layout);
    bool layoutFor(uint32_t pageSize, uint16_t packetSize, TransferLayout& layout);
    bool writeChunks(const TransferLayout& layout, uint32_t length, const ChunkSource& source, ProgressCallback* progress);
    bool readChunks(const TransferLayout& layout, uint32_t length, const ChunkSink& sink, ProgressCallback* progress);
    bool pagedRegisterAccess(MakeDevRequest request, uint32_t address, uint32_t length, uint8_t* data);
    bool flashBlockGeometry(uint32_t size, uint16_t& pageSize, uint32_t& pagesPerBlock);
    void closePlatform();

    std::atomic<int> refCount{1};
    IUSBDevice* usbDevice = nullptr;
    IUSBInterface* usbInterface = nullptr;
    uint8_t ifNumber = 0;
    uint8_t outPipe = 0;
    uint16_t outPacketSize = 0;
    uint8_t inPipe = 0;
    uint16_t inPacketSize = 0;
    uint32_t registerPage = 0xFFFFFFFF;
    std::atomic<int> hostSessions{0};
};

} // namespace OVD::USB
