#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace OVD::Uninstall {

void report(const char* reporter, int line, const char* format, ...)
{
    // Build the line first so that it reaches the stream in one write.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "*** %s[%d]: %s\n", reporter, line, text);
    std::fflush(stderr);
}

} // namespace OVD::Uninstall
