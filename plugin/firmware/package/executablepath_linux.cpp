/*
 * Asks the kernel for the running program's path through the /proc/self/exe link.
 */
#include "executablepath.h"

#include <unistd.h>

namespace OVD::Pixavon::FirmwareUpdate {

std::string executablePath()
{
    char buffer[1025] = {};
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::string();
    // readlink writes no terminating zero, so its count sets the string's length.
    return std::string(buffer, static_cast<size_t>(length));
}

} // namespace OVD::Pixavon::FirmwareUpdate
