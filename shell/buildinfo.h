#pragma once

#include <QString>

// Fixed when the program is built (see cmake/BuildInfo.cmake).
extern const char* const kBuildTimeStamp; // e.g. "201702240318"
extern const char* const kBuildRcTag;
extern const char* const kBuildRevision;  // "-" when the source had no revision

// The shell's own block of the build details:
// "** Build information\n\tTime:     \t<stamp>\n\tRC Tag:   \t<tag>\n\tRevision: \t<rev>\n".
QString shellBuildInfo();
