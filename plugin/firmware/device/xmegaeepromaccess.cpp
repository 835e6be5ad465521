#include "xmegaeepromaccess.h"

#include "clock.h"

#include <algorithm>

namespace OVD::Pixavon::FirmwareUpdate {

using OVD::USB::Clock;

XmegaEepromAccess::Session::Session(XmegaEepromAccess& access) : access(access)
{
    bool inSession = true;
    if (access.device.isInEepromSession(inSession) && !inSession && access.device.beginEepromSession()) {
        owner = true;
        access.sessionActive = true;
    }
}

XmegaEepromAccess::Session::~Session() { close(); }

bool XmegaEepromAccess::Session::close()
{
    if (!owner)
        return true;
    owner = false;
    bool inSession = false;
    bool ok = access.device.isInEepromSession(inSession);
    if (ok && inSession)
        ok = access.device.endEepromSession();
    access.sessionActive = false;
    return ok;
}

void XmegaEepromAccess::Progress::progress(unsigned int index, unsigned int count)
{
    if (!range.reports() || count == 0)
        return;
    range.report(static_cast<double>(index) / count);
}

XmegaEepromAccess::XmegaEepromAccess(OVD::USB::XmegaUSBDevice& device) : device(device) {}

XmegaEepromAccess::~XmegaEepromAccess()
{
    bool inSession = false;
    if (device.isInEepromSession(inSession) && inSession)
        device.endEepromSession();
    sessionActive = false;
    progress = nullptr;
}

void XmegaEepromAccess::setProgressCallback(const ProgressFunction& callback) { progress = callback; }

void XmegaEepromAccess::report(double fraction)
{
    if (progress)
        progress(std::min(1.0, std::max(0.0, fraction)));
}

bool XmegaEepromAccess::selectAndDescribe(uint8_t eeprom, Geometry& geometry)
{
    // Zero sizes would leave the page and sector arithmetic meaningless: refuse such a device.
    return sessionActive && device.setSelectedEeprom(eeprom) &&
           device.getEepromInfo(geometry.size, geometry.sectorSize, geometry.pageSize) &&
           geometry.sectorSize != 0 && geometry.pageSize != 0;
}

uint32_t XmegaEepromAccess::pageSize(uint8_t eeprom)
{
    Geometry geometry;
    return selectAndDescribe(eeprom, geometry) ? geometry.pageSize : 0;
}

uint32_t XmegaEepromAccess::sectorSize(uint8_t eeprom)
{
    Geometry geometry;
    return selectAndDescribe(eeprom, geometry) ? geometry.sectorSize : 0;
}

uint64_t XmegaEepromAccess::totalSize(uint8_t eeprom)
{
    Geometry geometry;
    return selectAndDescribe(eeprom, geometry) ? geometry.size : 0;
}

bool XmegaEepromAccess::read(uint8_t eeprom, uint32_t address, void* buffer, uint32_t length)
{
    Geometry geometry;
    if (!buffer || !selectAndDescribe(eeprom, geometry))
        return false;
    Progress transfer{ProgressRange(progress)};
    if (!device.readEeprom(address / geometry.pageSize, length, buffer, &transfer))
        return false;
    report(1.0);
    return true;
}

bool XmegaEepromAccess::write(uint8_t eeprom, uint32_t address, const void* data, uint32_t length, bool erase)
{
    Geometry geometry;
    if (!data || !selectAndDescribe(eeprom, geometry))
        return false;
    // The device writes from a page start and erases whole sectors: an address inside a page (or
    // inside a sector when erasing) would put the data elsewhere or leave part of it unerased,
    // and a write past the end could wrap. Refuse such a write before anything is erased.
    if (address % geometry.pageSize != 0 || (erase && address % geometry.sectorSize != 0) ||
        static_cast<uint64_t>(address) + length > geometry.size)
        return false;
    const uint64_t sectors = (static_cast<uint64_t>(length) + geometry.sectorSize - 1) / geometry.sectorSize;
    const uint64_t pages = (static_cast<uint64_t>(length) + geometry.pageSize - 1) / geometry.pageSize;
    const double workTotal = static_cast<double>(pages * geometry.pageSize + sectors * geometry.sectorSize);

    const bool tell = progress && phase;
    if (erase) {
        if (tell)
            phase(UpdatePhase::Erase);
        if (!device.eraseEepromSectors(address / geometry.sectorSize, static_cast<uint32_t>(sectors)))
            return false;
        uint32_t pending = 0, done = 0, extra = 0;
        bool valid = false;
        if (!device.getEepromEraseProgress(pending, valid, done, extra))
            return false;
        int stalled = 0;
        while (pending != 0) {
            report(valid ? static_cast<double>(done) * geometry.sectorSize / workTotal : 0.0);
            Clock::sleepMs(kPollIntervalMs);
            const uint32_t lastPending = pending, lastDone = done;
            if (!device.getEepromEraseProgress(pending, valid, done, extra))
                return false;
            stalled = (pending == lastPending && done == lastDone) ? stalled + 1 : 0;
            if (stalled >= kMaxStalledErasePolls)
                return false;
        }
        report(valid ? static_cast<double>(done) * geometry.sectorSize / workTotal : 0.0);
    }

    if (tell)
        phase(UpdatePhase::Write);
    // Erasing takes the first half of the range; the transfer has the rest (or all of it).
    const ProgressRange whole(progress);
    Progress transfer{erase ? whole.step(0.5, 0.5) : whole};
    if (!device.writeEeprom(address / geometry.pageSize, length, data, &transfer))
        return false;

    // The data is on its way; success only once the device says it has been programmed. A
    // question that fails leaves that unknown, which is a failure.
    for (int polls = 0; polls <= kMaxWriteBusyPolls; ++polls) {
        bool busy = true;
        if (!device.eepromWriteInProgress(busy))
            return false;
        if (!busy) {
            report(1.0);
            return true;
        }
        Clock::sleepMs(kPollIntervalMs);
    }
    return false;
}

bool XmegaEepromAccess::cancel()
{
    bool inSession = false;
    bool ok = device.isInEepromSession(inSession);
    if (ok && inSession)
        ok = device.endEepromSession();
    sessionActive = false;
    return ok;
}

} // namespace OVD::Pixavon::FirmwareUpdate
