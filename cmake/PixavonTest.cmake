# pixavon_add_test(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [TIMEOUT <s>] [LABELS <l...>])
# Builds one QtTest executable and registers it with ctest. Every test runs with the offscreen
# platform plugin unless ENV overrides QT_QPA_PLATFORM, and with a runtime folder of its own, so
# that device update locks of tests running side by side never meet (nor a user's).
function(pixavon_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
  add_test(NAME ${name} COMMAND ${name})
  set(runtime_dir "${CMAKE_BINARY_DIR}/tests/runtime/${name}")
  file(MAKE_DIRECTORY "${runtime_dir}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PIXAVON_BUNDLE_DIR=${PIXAVON_BUNDLE_DIR};PIXAVON_SOURCE_DIR=${CMAKE_SOURCE_DIR};PIXAVON_BUILD_DIR=${CMAKE_BINARY_DIR};XDG_RUNTIME_DIR=${runtime_dir};ASAN_OPTIONS=detect_leaks=0;${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
