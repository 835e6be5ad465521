#pragma once
// The commands a test in the virtual machine gives the simulated devices, one line each over
// a stream (a virtio serial port on the machine's side), each answered by one line, "ok ..." or
// "error ...":
//   plug N | unplug N          the Nth device onto or off the bus
//   reset N older|current      the Nth device's EEPROM to a release's demo image, faults and
//                              request log cleared (while it is unplugged or idle)
//   unplug-at N CODE NTH       the Nth device vanishes at the NTH vendor request CODE (hex)
//   unplug-after-bytes N BYTES the Nth device vanishes once BYTES more bulk bytes have moved
//   count N CODE               how many vendor requests CODE the Nth device has seen
//   bulk-bytes N               the bulk bytes it has moved
//   dump N PATH                writes its first EEPROM to PATH
//   state N                    "attached" or "detached", "bootloader" or "application"

#include "simulatedbus.h"
#include "simulatedpixavon.h"

#include <memory>
#include <string>
#include <vector>

namespace OVD::Sim {

class RigControl {
public:
    RigControl(std::shared_ptr<SimulatedBus> bus, std::vector<std::shared_ptr<SimulatedPixavon>> devices);

    void start(int socket);
    int socket() const { return fd; }
    void onReadable();

private:
    std::string run(const std::string& line);

    const std::shared_ptr<SimulatedBus> bus;
    const std::vector<std::shared_ptr<SimulatedPixavon>> devices;
    int fd = -1;
    std::string input;
};

} // namespace OVD::Sim
