# The build block of the build-details dialog: a time stamp (year, month, day, hour, minute, in
# UTC; SOURCE_DATE_EPOCH wins for reproducible builds), a release-candidate tag and the source
# revision ("-" when there is none). The values are taken at every build, not at configure
# time, and the generated file is rewritten only when they change.
#
# Included by the top-level CMakeLists: defines pixavon_build_info(<target>).
# Run with -P (by that function's build step): writes OUTPUT from SOURCE_DIR and RC_TAG.

if(CMAKE_SCRIPT_MODE_FILE)
  string(TIMESTAMP stamp "%Y%m%d%H%M" UTC)
  set(revision "-")
  find_program(git_program git)
  if(git_program AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE git_revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(git_result EQUAL 0 AND git_revision MATCHES "^[0-9a-f]+$")
      set(revision "${git_revision}")
    endif()
  endif()
  if(RC_TAG STREQUAL "")
    set(RC_TAG "-")
  endif()
  # Keep the texts valid C string literals whatever the tag holds.
  string(REPLACE "\\" "\\\\" RC_TAG "${RC_TAG}")
  string(REPLACE "\"" "\\\"" RC_TAG "${RC_TAG}")
  # One string(APPEND) per line: a set() of several pieces would turn the semicolons into a list.
  set(content "// Generated at build time by cmake/BuildInfo.cmake.\n#include \"buildinfo.h\"\n\n")
  string(APPEND content "const char* const kBuildTimeStamp = \"${stamp}\";\n")
  string(APPEND content "const char* const kBuildRcTag = \"${RC_TAG}\";\n")
  string(APPEND content "const char* const kBuildRevision = \"${revision}\";\n")
  set(old "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${OUTPUT}" "${content}")
  endif()
  return()
endif()

set(PIXAVON_RC_TAG "" CACHE STRING "Release-candidate tag shown in the build details (\"-\" when empty)")
set(PIXAVON_BUILD_INFO_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Adds the generated values file (buildinfo_values.cpp) to <target>, refreshed at every build.
function(pixavon_build_info target)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/buildinfo_values.cpp")
  add_custom_target(${target}_build_stamp
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${out}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
            "-DRC_TAG=${PIXAVON_RC_TAG}" -P "${PIXAVON_BUILD_INFO_SCRIPT}"
    BYPRODUCTS "${out}"
    COMMENT "Taking the build time stamp and source revision"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  add_dependencies(${target} ${target}_build_stamp)
endfunction()
