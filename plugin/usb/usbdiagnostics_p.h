#pragma once
// Diagnostics of the USB layer: one line on standard error, "*** <reporter>[<line>]: <text>".

#include <cstdio>

namespace OVD::USB {

void OVDUsbReport(const char* reporter, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace OVD::USB

// The reporter is the enclosing function's name.
#define OVDUSB_REPORT(...) ::OVD::USB::OVDUsbReport(__func__, __LINE__, __VA_ARGS__)
