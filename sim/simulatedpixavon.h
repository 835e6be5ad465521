#pragma once
// The simulated Pixavon: a model of the device side of the XMEGA protocol. It keeps the
// device's state and answers each vendor request with the device's semantics: identity and
// mode, reboot with re-enumeration, the bootloader's application flash, the paged register
// window with the CPU's ready byte and mailbox, EEPROM sessions, sector erase that advances over
// time, and page writes and reads over the bulk pipes (a transfer ends at a short or zero-length
// packet; a zero-length packet with no page pending finishes the write). Flash programming can
// only clear bits, as on the real parts, so data must be erased before it is rewritten.
//
// The XMEGA holds the CPU in reset while an EEPROM session is open (they share the flash);
// ending the session restarts the CPU, which then answers from what the EEPROM holds.
//
// Control API for tests and demos: EEPROM contents, faults, timing, and a request log.

#include "simulatedusbdevice.h"
#include "usblinktiming.h"

#include <array>
#include <deque>
#include <map>
#include <string>

namespace OVD::Sim {

class SimulatedPixavon : public SimulatedUsbDevice {
public:
    using Uuid = std::array<uint8_t, 16>;

    struct EepromGeometry {
        uint64_t size = 32ull * 1024 * 1024;
        uint32_t sectorSize = 64 * 1024;
        uint32_t pageSize = 256;
    };

    // Times in milliseconds at scale 1; scale 0 makes everything instant.
    struct Timing {
        double scale = 0.0;
        double busBytesPerSecond = 1.0e6;  // full speed, bulk
        double controlTransferMs = 0.25;
        double sectorEraseMs = 45.0;
        double pageProgramMs = 0.2;
        double cpuBootMs = 600.0;
        double mailboxAnswerMs = 2.0;
        double factoryResetMs = 1000.0;
        // A link in frames of this length (UsbLinkTiming) replaces the flat bus rate and control
        // time above; 0 keeps them.
        double frameMs = 0.0;
        uint32_t bulkPacketsPerFrame = 19;
        // The host's time from a completion to the next transfer it starts (applied by the host
        // side); a transfer queued before the one ahead of it completed goes without it.
        double hostTurnaroundMs = 0.0;

        // USB full speed as a host controller schedules it: 1 ms frames, 19 bulk packets of 64
        // bytes per frame (1.216 MB/s), one control transfer per frame, 0.1 ms host turnaround.
        static Timing fullSpeed(double scale = 1.0);
    };

    enum class CpuMode {
        Normal,
        NotReady,  // the ready byte never reads 0xA5
        Silent,    // ready, but the mailbox stays busy for ever
        Slow,      // answers after slowMailboxMs (not scaled)
    };

    struct Config {
        // The device's own ids, written here rather than taken from the host's header
        // (plugin/usb/pixavonusbids.h), so that a wrong id on the host shows.
        uint16_t vendorId = 0x2A7C;
        uint16_t productId = 0x5EE6;
        uint16_t bootloaderProductId = 0x5E86;
        uint16_t bcdDevice = 0x0100;
        Uuid uuid = {0x3C, 0x9A, 0x51, 0x07, 0x88, 0x12, 0x40, 0x2E, 0x91, 0x5D, 0x6B, 0x0A, 0xC4, 0x73, 0x1F, 0xE2};
        bool startInBootloader = false;
        bool applicationValid = true;
        std::vector<EndpointDescriptor> applicationEndpoints = {{0x81, 2, 64, 0}, {0x02, 2, 64, 0}};
        std::vector<EndpointDescriptor> bootloaderEndpoints = {};
        uint16_t flashPageSize = 256;
        uint32_t flashSize = 128 * 1024;
        uint16_t bootloaderIdFirst = 0x0103;
        uint16_t bootloaderIdSecond = 0x0002;
        std::vector<EepromGeometry> eeproms = {EepromGeometry()};
        uint32_t mailboxProtocolVersion = 1;
        Timing timing;
        // The serial-number string the device reports; empty: the one made from its UUID.
        std::u16string serialNumber;
    };

    struct LogEntry {
        enum class Kind { Control, BulkOut, BulkIn };
        Kind kind = Kind::Control;
        SetupPacket setup;          // control transfers
        uint8_t endpoint = 0;       // bulk transfers
        uint32_t length = 0;        // bytes requested (bulk) or wLength (control)
        uint32_t transferred = 0;
        std::vector<uint8_t> data;  // control data stage, either direction
        Status status = Status::Ok;
        TimeSource::Duration completedAt{0};  // the device's time when the transfer ended

        bool isVendor() const { return kind == Kind::Control && (setup.bmRequestType & 0x60) == 0x40; }
    };

    SimulatedPixavon();
    explicit SimulatedPixavon(const Config& config);
    // With the EEPROMs' contents taken over (one per geometry, of its size; a missing or
    // mis-sized one reads erased), so that no erased copy is made first.
    SimulatedPixavon(const Config& config, std::vector<std::vector<uint8_t>> contents);
    ~SimulatedPixavon() override;

    // ---- identity and state ----
    Uuid uuid() const;
    std::u16string serialNumber() const;
    // Any text, as a device with odd firmware may report it; empty: the one made from the UUID.
    void setSerialNumber(const std::u16string& serial);
    bool inBootloader() const;
    bool applicationValid() const;
    bool sessionOpen() const;
    bool cpuReady() const;
    uint16_t selectedEeprom() const;
    std::vector<uint8_t> applicationFlash() const;
    std::pair<uint16_t, uint16_t> programmedIdentity() const;

    // ---- EEPROM contents ----
    int eepromCount() const;
    EepromGeometry eepromGeometry(int eeprom) const;
    std::vector<uint8_t> eepromContents(int eeprom) const;
    std::vector<uint8_t> readEepromBytes(int eeprom, uint64_t address, uint32_t length) const;
    bool writeEepromBytes(int eeprom, uint64_t address, const std::vector<uint8_t>& bytes);
    // Replaces the whole content; the size must match the geometry.
    bool setEepromContents(int eeprom, std::vector<uint8_t> bytes);
    bool dumpEeprom(int eeprom, const std::string& path) const;

    // ---- timing ----
    Timing timing() const;
    void setTiming(const Timing& timing);
    void setTimingScale(double scale);

    // ---- faults ----
    // The nth request (1 = the next one) with this bRequest, and count-1 after it, stall.
    void failRequest(uint8_t code, int nth = 1, int count = 1);
    // The nth request with this bRequest makes the device vanish instead of answering.
    void unplugAtRequest(uint8_t code, int nth = 1);
    // The device vanishes once this many more bulk bytes (either direction) have moved.
    void unplugAfterBulkBytes(uint64_t bytes);
    // The nth request with this bRequest times out instead of answering (the request is not
    // carried out).
    void timeoutAtRequest(uint8_t code, int nth = 1);
    // The nth IN request with this bRequest answers "ok" with only `bytes` bytes of its reply.
    void shortReplyAtRequest(uint8_t code, int nth, uint32_t bytes);
    // The next bulk OUT transfer takes `missing` bytes fewer than it is given and reports "ok".
    void shortBulkOut(uint32_t missing);
    // The nth bulk OUT transfer (1 = the next one) reaches the device with the byte at `offset`
    // (or its last byte, in a shorter transfer) XORed with `mask`: a corruption the link's own
    // checks did not catch.
    void flipBulkOutBits(int nth, uint32_t offset, uint8_t mask);
    // The nth bulk IN transfer hands the host the byte at `offset` XORed with `mask`; the
    // EEPROM itself is unchanged.
    void flipBulkInBits(int nth, uint32_t offset, uint8_t mask);
    // The bits of `mask` in the EEPROM's byte at `address` cannot be programmed: they read one
    // after every erase and every write.
    void setStuckBits(int eeprom, uint64_t address, uint8_t mask);
    // The device acknowledges page writes but programs nothing (bytes stay as they were).
    void setProgrammingIgnored(bool ignored);
    // Every erase ends (pending 0) after at most this many sectors; negative: no limit.
    void setEraseSectorLimit(int sectors);
    // Every erase keeps counting round and round: its next sector moves with each question, the
    // sectors left never reach zero.
    void setEraseNeverEnds(bool neverEnds);
    void stallPipe(uint8_t endpoint);
    void setUuidReadFails(bool fails);
    void setCpuMode(CpuMode mode, double slowMailboxMs = 250.0);
    void setFlashPageSize(uint16_t pageSize);
    void setEepromPageSize(int eeprom, uint32_t pageSize);
    void setEndpointPacketSize(uint8_t endpoint, uint16_t maxPacketSize);
    void clearFaults();

    // ---- request log ----
    std::vector<LogEntry> requestLog() const;
    // Only the vendor control requests, in order.
    std::vector<LogEntry> vendorRequests() const;
    void clearRequestLog();

    // ---- SimulatedUsbDevice ----
    DeviceDescriptor deviceDescriptor() const override;
    std::vector<InterfaceDescriptor> interfaces() const override;
    std::u16string stringDescriptor(uint8_t index) const override;
    Status control(const SetupPacket& setup, uint8_t* data, uint32_t& transferred) override;
    Status bulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t& done, uint32_t timeoutMs,
                           bool queued = false) override;
    Status bulkIn(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t& received, uint32_t timeoutMs,
                          bool queued = false) override;
    void powerOn() override;
    void powerOff() override;
    Duration hostTurnaround() const override;

private:
    struct State;

    // Device and timing (simulatedpixavon.cpp): routing of the vendor requests, the requests
    // of both modes and the boot loader's identity and application flash.
    Duration scaled(double ms) const;
    Duration now() const;
    Status vendorRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status bootloaderRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred, bool& handled);
    Status applicationRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status readUuid(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status bootloaderId(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status bootloaderFlag(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status checksumStatus(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status reboot(const SetupPacket& setup);
    Status writeIdentity(const SetupPacket& setup, const uint8_t* data);
    Status writeUuid(const SetupPacket& setup, const uint8_t* data);
    Status flashInfo(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status eraseFlash(const SetupPacket& setup);
    Status writeFlashBlock(const SetupPacket& setup, const uint8_t* data);
    Status readFlashBlock(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    void log(LogEntry entry);

    // EEPROM requests and bulk transfers (simulatedpixavoneeprom.cpp).
    Status eepromRequest(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status eepromStatus(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status beginSession(const SetupPacket& setup);
    Status endSession(const SetupPacket& setup);
    Status countEeproms(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status selectEeprom(const SetupPacket& setup);
    Status eepromInformation(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status fullErase(const SetupPacket& setup);
    Status sectorErase(const SetupPacket& setup, const uint8_t* data);
    Status startErase(uint32_t first, uint32_t count, bool fullChip);
    Status eraseProgress(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status startWrite(const SetupPacket& setup, const uint8_t* data);
    Status startRead(const SetupPacket& setup, const uint8_t* data);
    Status finishRead(const SetupPacket& setup);
    void advanceErase();
    void programBytes(uint64_t address, const uint8_t* data, uint32_t length);
    bool dataInEndpoint(uint8_t endpoint) const;
    uint16_t inPacketSize(uint8_t endpoint) const;
    bool dataOutEndpoint(uint8_t endpoint, uint16_t& maxPacketSize) const;
    bool takeUnplugBudget(uint32_t wanted, uint32_t& allowed);

    // CPU registers and mailbox (simulatedpixavonregisters.cpp).
    Status selectRegisterPage(const SetupPacket& setup);
    Status writeRegisters(const SetupPacket& setup, const uint8_t* data);
    Status readRegisters(const SetupPacket& setup, uint8_t* data, uint32_t& transferred);
    Status registerRead(uint16_t offset, uint8_t* data, uint16_t length);
    Status registerWrite(uint16_t offset, const uint8_t* data, uint16_t length);
    void runMailboxCommand(uint32_t command);
    void updateMailbox();
    void startCpu();
    void holdCpu();
    bool cpuReadyLocked();
    void loadCpuVersions();

    mutable std::mutex mutex;
    std::unique_ptr<State> state;
};

} // namespace OVD::Sim
