#pragma once
// Byte-addressed reads and writes of whole images in the device's EEPROMs, inside an EEPROM
// session: sector erasing before writing, waiting for the device, progress handed to an
// UpdateProgress (a write with erasing declares its erase and write steps), and cancellation from another thread. An EEPROM's geometry is asked once per session.
// Waits that the device reports progress for end when it is expected to be done, not on the
// next fixed poll; the requests, their order and the data are those of fixed polling.

#include "clock.h"
#include "updateprogress.h"
#include "xmegausbdevice.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace OVD::Pixavon::FirmwareUpdate {

class XmegaEepromAccess {
public:
    // The longest wait between two questions while the device erases or programs; a wait whose
    // end can be expected from the device's progress is shorter, but not below kMinPollMs.
    static constexpr unsigned int kPollIntervalMs = 100;
    static constexpr unsigned int kMinPollMs = 2;
    // Until the first sector of the first erase is done nothing is known of the device's speed.
    static constexpr unsigned int kFirstSectorPollMs = 10;
    // A device whose erase shows no change for this long, or that keeps reporting a write in
    // progress this long, has stopped working; the operation fails instead of waiting forever.
    static constexpr unsigned int kMaxStalledEraseMs = 60000;
    static constexpr unsigned int kMaxWriteBusyMs = 300000;

    using ChunkSource = OVD::USB::XmegaUSBDevice::ChunkSource;
    using ChunkSink = OVD::USB::XmegaUSBDevice::ChunkSink;

    // Scope guard: opens a session unless the device already is in one, and closes only the
    // session it opened, so guards on one access object nest.
    class Session {
    public:
        explicit Session(XmegaEepromAccess& access);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        bool ownsSession() const { return owner; }
        // Ends the session now if this guard opened it; false if the device could not be told.
        // Work that must reach the device whole checks this: ending the session is what makes
        // the device use what was written.
        bool close();

    private:
        XmegaEepromAccess& access;
        bool owner = false;
    };

    // Hands the device's per-chunk progress to a progress level (none: reports nowhere); with
    // an access object, the transfer stops between chunks once a stop has been asked for.
    class Progress : public OVD::USB::XmegaUSBDevice::ProgressCallback {
    public:
        explicit Progress(UpdateProgress* level, const XmegaEepromAccess* access = nullptr)
            : level(level), access(access)
        {
        }
        void progress(unsigned int index, unsigned int count) override;
        bool stopRequested() const override;

    private:
        UpdateProgress* level;
        const XmegaEepromAccess* access;
    };

    // While it lives, stops asked for are held back: for work that must not be cut in two, such
    // as the erase and rewrite of a sector whose data exists nowhere else on the device.
    class Uninterruptible {
    public:
        explicit Uninterruptible(XmegaEepromAccess& access);
        ~Uninterruptible();
        Uninterruptible(const Uninterruptible&) = delete;
        Uninterruptible& operator=(const Uninterruptible&) = delete;

    private:
        XmegaEepromAccess& access;
    };

    explicit XmegaEepromAccess(OVD::USB::XmegaUSBDevice& device);
    ~XmegaEepromAccess();
    XmegaEepromAccess(const XmegaEepromAccess&) = delete;
    XmegaEepromAccess& operator=(const XmegaEepromAccess&) = delete;

    bool read(uint8_t eeprom, uint32_t address, void* buffer, uint32_t length);
    // `address` must be page-aligned (sector-aligned when erasing) and the data must end within
    // the EEPROM; otherwise the write fails before anything is erased or sent.
    bool write(uint8_t eeprom, uint32_t address, const void* data, uint32_t length, bool erase);
    // read() and write() with the data taken or made a transfer-sized piece at a time, so that
    // no copy of the whole region is needed.
    bool readInto(uint8_t eeprom, uint32_t address, uint32_t length, const ChunkSink& sink);
    bool writeFrom(uint8_t eeprom, uint32_t address, uint32_t length, const ChunkSource& source, bool erase);
    // A sink that fills the buffer, a source that hands out the data, from its start onwards.
    static ChunkSink copyTo(void* buffer);
    static ChunkSource copyFrom(const void* data);
    uint32_t pageSize(uint8_t eeprom);
    uint32_t sectorSize(uint8_t eeprom);
    // Total size in bytes as the device reports it; 0 when unknown.
    uint64_t totalSize(uint8_t eeprom);

    // Where the next reads and writes report (none: nowhere). A write that erases declares two
    // steps on it, erase and write (weighed by the bytes each covers); a write without erasing,
    // one write step; a read reports its fraction. The level must be fresh for each write.
    void setProgress(UpdateProgress* level) { progress = level; }
    // Asks the running (and every later) read or write to stop at its next safe point: before
    // an erase starts, after a running erase has finished, or between two chunks of a transfer.
    // The operation then fails and its session guard ends the session. Safe from any thread.
    bool cancel();
    bool isStopRequested() const { return stopRequested.load(); }
    // Clears a stop asked for earlier (a new run begins).
    void clearStop() { stopRequested = false; }
    bool isSessionActive() const { return sessionActive.load(); }
    // The last session guard could not open a session: the device is in one it will not end.
    bool wasSessionRefused() const { return sessionRefused.load(); }

private:
    struct Geometry {
        uint64_t size = 0;
        uint32_t sectorSize = 0;
        uint32_t pageSize = 0;
    };
    bool selectAndDescribe(uint8_t eeprom, Geometry& geometry);
    bool eraseAndWait(const Geometry& geometry, uint32_t address, uint32_t length, UpdateProgress* step);
    bool waitForProgramming(OVD::USB::Clock::Duration perChunk);
    void forgetGeometry();
    bool shouldStop() const;

    OVD::USB::XmegaUSBDevice& device;
    UpdateProgress* progress = nullptr;
    std::atomic<bool> sessionActive{false};
    // The time a sector took to erase, learnt from the erases so far (0: none yet).
    OVD::USB::Clock::Duration perSectorErase{0};
    // The geometry of each EEPROM asked in this session (used on the working thread only).
    Geometry known[256];
    bool isKnown[256] = {};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> stopIgnored{false};
    std::atomic<bool> sessionRefused{false};
};

} // namespace OVD::Pixavon::FirmwareUpdate
