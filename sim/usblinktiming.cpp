#include "usblinktiming.h"

namespace OVD::Sim {

UsbLinkTiming::Duration UsbLinkTiming::controlEnd(Duration start)
{
    if (!isActive())
        return start;
    // The frame the transfer starts in ends at the next frame boundary; a transfer that starts
    // in the frame of the one before waits for the frame after.
    Duration end = (start / frame + 1) * frame;
    if (end <= lastControlEnd)
        end = lastControlEnd + frame;
    lastControlEnd = end;
    return end;
}

UsbLinkTiming::Duration UsbLinkTiming::bulkTime(uint64_t length, uint16_t packetSize) const
{
    if (!isActive() || packetSize == 0)
        return Duration(0);
    const uint64_t packets = length ? (length + packetSize - 1) / packetSize : 1;
    return Duration(static_cast<int64_t>(packets * static_cast<uint64_t>(frame.count()) / packetsPerFrame));
}

UsbLinkTiming::Duration UsbLinkTiming::bulkStart(Duration now, bool queued) const
{
    return queued && lastBulkEnd <= now && now - lastBulkEnd < 4 * frame ? lastBulkEnd : now;
}

} // namespace OVD::Sim
