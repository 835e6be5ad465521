#pragma once

#include <string>

namespace OVD::Pixavon::FirmwareUpdate {

// Path of the running executable as the operating system reports it; empty if it cannot be had.
std::string executablePath();

} // namespace OVD::Pixavon::FirmwareUpdate
