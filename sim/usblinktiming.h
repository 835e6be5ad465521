#pragma once
// When transfers end on a full-speed USB link, as the host controller schedules them: time runs
// in 1 ms frames; a control transfer takes the rest of the frame it starts in, and at most one
// control transfer completes per frame; bulk data moves at most `bulkPacketsPerFrame` packets
// per frame (19 packets of 64 bytes: 1.216 MB/s). The host's own turnaround between a
// completion and the next transfer it starts is applied by the host side (the simulated
// backend), not here.

#include "simusbtypes.h"

#include <cstdint>

namespace OVD::Sim {

class UsbLinkTiming {
public:
    using Duration = TimeSource::Duration;

    UsbLinkTiming() = default;
    UsbLinkTiming(Duration frame, uint32_t bulkPacketsPerFrame) : frame(frame), packetsPerFrame(bulkPacketsPerFrame) {}

    bool isActive() const { return frame.count() > 0 && packetsPerFrame > 0; }
    Duration frameLength() const { return frame; }

    // The end of a control transfer that starts at `start`.
    Duration controlEnd(Duration start);
    // The bus time of a bulk transfer of `length` bytes in packets of `packetSize` (a zero-length
    // transfer is one packet).
    Duration bulkTime(uint64_t length, uint16_t packetSize) const;
    // When a bulk transfer that reaches the device at `now` started on the bus: a transfer the
    // host had queued behind the one before it followed that one at once (the host controller's
    // own late wake-up is no bus time), any other one now.
    Duration bulkStart(Duration now, bool queued) const;
    void bulkEnded(Duration end) { lastBulkEnd = end; }

private:
    Duration frame{0};
    uint32_t packetsPerFrame = 0;
    Duration lastControlEnd{0};
    Duration lastBulkEnd{0};
};

} // namespace OVD::Sim
