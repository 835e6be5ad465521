#include "usbdiagnostics_p.h"

#include <cstdarg>
#include <string>

namespace OVD::USB {

void OVDUsbReport(const char* reporter, int line, const char* format, ...)
{
    // Build the line first so that it reaches the stream in one write.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "*** %s[%d]: %s\n", reporter, line, text);
}

} // namespace OVD::USB
