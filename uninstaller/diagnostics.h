#pragma once
// Diagnostics of the uninstaller: one line on standard error, "*** <reporter>[<line>]: <text>".

namespace OVD::Uninstall {

void report(const char* reporter, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace OVD::Uninstall
