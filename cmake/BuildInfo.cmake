# The build block of the build-details dialog: a time stamp (year, month, day, hour, minute, in
# UTC; SOURCE_DATE_EPOCH wins for reproducible builds), a release-candidate tag and the source
# revision ("-" when there is none). The values are taken at every build, not at configure
# time, and the generated file is rewritten only when they change.
#
# Included by the top-level CMakeLists: defines pixavon_build_info(<target>).
# Run with -P (by that function's build step): writes OUTPUT from SOURCE_DIR and RC_TAG, with
# the constants named <PREFIX>TimeStamp, <PREFIX>RcTag and <PREFIX>Revision, declared in HEADER;
# REVISION_DIGITS 40 gives the full revision, anything else a 12-digit one.

if(CMAKE_SCRIPT_MODE_FILE)
  string(TIMESTAMP stamp "%Y%m%d%H%M" UTC)
  set(revision "-")
  find_program(git_program git)
  if(git_program AND EXISTS "${SOURCE_DIR}/.git")
    if(REVISION_DIGITS STREQUAL "40")
      set(rev_args rev-parse HEAD)
    else()
      set(rev_args rev-parse --short=12 HEAD)
    endif()
    execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" ${rev_args}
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
  set(content "// Generated at build time by cmake/BuildInfo.cmake.\n#include \"${HEADER}\"\n\n")
  string(APPEND content "const char* const ${PREFIX}TimeStamp = \"${stamp}\";\n")
  string(APPEND content "const char* const ${PREFIX}RcTag = \"${RC_TAG}\";\n")
  string(APPEND content "const char* const ${PREFIX}Revision = \"${revision}\";\n")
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

# pixavon_build_info(<target> [HEADER <h>] [PREFIX <p>] [FULL_REVISION])
# Adds the generated values file to <target>, refreshed at every build. Defaults: HEADER
# buildinfo.h, PREFIX kBuild, a 12-digit revision.
function(pixavon_build_info target)
  cmake_parse_arguments(B "FULL_REVISION" "HEADER;PREFIX" "" ${ARGN})
  if(NOT B_HEADER)
    set(B_HEADER buildinfo.h)
  endif()
  if(NOT B_PREFIX)
    set(B_PREFIX kBuild)
  endif()
  set(digits 12)
  if(B_FULL_REVISION)
    set(digits 40)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_buildinfo_values.cpp")
  add_custom_target(${target}_build_stamp
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${out}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
            "-DRC_TAG=${PIXAVON_RC_TAG}" "-DHEADER=${B_HEADER}" "-DPREFIX=${B_PREFIX}"
            "-DREVISION_DIGITS=${digits}" -P "${PIXAVON_BUILD_INFO_SCRIPT}"
    BYPRODUCTS "${out}"
    COMMENT "Taking the build time stamp and source revision"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  add_dependencies(${target} ${target}_build_stamp)
endfunction()
