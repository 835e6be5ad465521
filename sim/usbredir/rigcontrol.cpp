/*
 * Turns text lines from a control socket into actions on the simulated devices and writes one
 * answer line per command. start takes over a connected socket, onReadable collects its bytes and
 * cuts them into lines, and run carries out each line. The caller polls socket() and calls
 * onReadable when something arrives; -1 means there is no connection.
 */
#include "rigcontrol.h"

#include "demofirmware.h"

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace OVD::Sim {

namespace DF = OVD::Pixavon::DemoFirmware;

RigControl::RigControl(std::shared_ptr<SimulatedBus> bus, std::vector<std::shared_ptr<SimulatedPixavon>> devices)
    : bus(std::move(bus)), devices(std::move(devices))
{
}

// Takes ownership of the socket and closes the one before. Half a line left from the old
// connection must not become the start of the new one's first command.
void RigControl::start(int socket)
{
    if (fd >= 0)
        ::close(fd);
    fd = socket;
    input.clear();
}

void RigControl::onReadable()
{
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // End of stream and errors both end the connection; -1 makes the main loop poll the listener
    // again.
    if (got <= 0) {
        ::close(fd);
        fd = -1;
        return;
    }
    input.append(buffer, size_t(got));
    // One read can bring several lines or part of one: "plug 0\nsta" runs "plug 0" and keeps "sta"
    // for the next read.
    for (size_t end; (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        const std::string answer = run(line) + "\n";
        // A stream socket can take fewer bytes than asked, so the rest goes in further writes.
        for (size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::write(fd, answer.data() + sent, answer.size() - sent);
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }
}

std::string RigControl::run(const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    size_t index = 0;
    words >> command >> index;
    // The device index counts from 0; a missing or unreadable one gets the same answer as one out
    // of range.
    if (!words || index >= devices.size())
        return "error no such device: " + line;
    const std::shared_ptr<SimulatedPixavon>& device = devices[index];
    if (command == "plug") {
        bus->plug(device);
    } else if (command == "unplug") {
        bus->unplug(device);
    } else if (command == "reset") {
        std::string release;
        words >> release;
        // Any word but "current", even none, selects the older image.
        const auto generation = release == "current" ? DF::Generation::Current : DF::Generation::Older;
        device->clearFaults();
        if (!device->setEepromContents(0, DF::makeEeprom(generation, device->uuid())))
            return "error the EEPROM does not take the image";
        device->clearRequestLog();
    } else if (command == "unplug-at") {
        unsigned code = 0;
        int nth = 0;
        // The code is hexadecimal and the count decimal: "unplug-at 0 b1 2" means the second
        // request 0xB1.
        words >> std::hex >> code >> std::dec >> nth;
        if (!words || nth < 1)
            return "error usage: unplug-at N CODE NTH";
        device->unplugAtRequest(uint8_t(code), nth);
    } else if (command == "unplug-after-bytes") {
        uint64_t bytes = 0;
        words >> bytes;
        if (!words)
            return "error usage: unplug-after-bytes N BYTES";
        device->unplugAfterBulkBytes(bytes);
    } else if (command == "count") {
        unsigned code = 0;
        words >> std::hex >> code;
        int count = 0;
        for (const auto& entry : device->vendorRequests())
            count += entry.setup.bRequest == code;
        return "ok " + std::to_string(count);
    } else if (command == "bulk-bytes") {
        uint64_t bytes = 0;
        for (const auto& entry : device->requestLog()) {
            if (entry.kind != SimulatedPixavon::LogEntry::Kind::Control)
                bytes += entry.transferred;
        }
        return "ok " + std::to_string(bytes);
    } else if (command == "dump") {
        std::string path;
        words >> path;
        if (path.empty() || !device->dumpEeprom(0, path))
            return "error cannot write " + path;
    } else if (command == "state") {
        const auto attachment = bus->attachmentOf(device);
        return std::string("ok ") + (attachment && attachment->isConnected() ? "attached " : "detached ") +
               (device->inBootloader() ? "bootloader" : "application");
    } else {
        return "error unknown command: " + line;
    }
    return "ok";
}

} // namespace OVD::Sim
