# Run with -P at every build of the plug-in: writes OUTPUT with the build time stamp (UTC, or
# SOURCE_DATE_EPOCH when set), the release-candidate tag RC_TAG and the full source revision of
# SOURCE_DIR. The file is rewritten only when a value changes.
string(TIMESTAMP stamp "%Y%m%d%H%M" UTC)
set(revision "-")
find_program(git_program git)
if(git_program AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE git_revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND git_revision MATCHES "^[0-9a-f]+$")
    set(revision "${git_revision}")
  endif()
endif()
if(RC_TAG STREQUAL "")
  set(RC_TAG "-")
endif()
string(REPLACE "\\" "\\\\" RC_TAG "${RC_TAG}")
string(REPLACE "\"" "\\\"" RC_TAG "${RC_TAG}")
set(content "// Generated at build time by plugin/buildinfo.cmake.\n#include \"pluginbuildinfo.h\"\n\n"
            "const char* const kPluginBuildTimeStamp = \"${stamp}\";\n"
            "const char* const kPluginBuildRcTag = \"${RC_TAG}\";\n"
            "const char* const kPluginBuildRevision = \"${revision}\";\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
