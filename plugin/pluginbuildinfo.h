#pragma once

// The plug-in's build values, fixed when it is built (cmake/BuildInfo.cmake writes them).
extern const char* const kPluginBuildTimeStamp; // twelve digits, e.g. "201702240318"
extern const char* const kPluginBuildRcTag;     // "-" when there is none
extern const char* const kPluginBuildRevision;  // forty hexadecimal digits, "-" when unknown
