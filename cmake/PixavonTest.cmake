# pixavon_add_test(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [TIMEOUT <s>] [LABELS <l...>]
#                  [LAUNCHER <command...>])
# Builds one QtTest executable and registers it with ctest (run by LAUNCHER, given the
# executable's path, when one is named). Every test runs with the offscreen
# platform plugin unless ENV overrides QT_QPA_PLATFORM, and with a runtime folder and a state
# folder of its own, so that device update locks and saved device data of tests running side by
# side never meet (nor a user's).
#
# In ThreadSanitizer builds every test reads the suppressions in tests/tsan/tsan.supp, and the
# tests that run the project's threads carry the label "tsan": that set is the gate that
# scripts/test.sh runs (ctest -L tsan), and tests/tsan/racecheck shows that a race in each kind of
# them is reported. Our threads hand over through std primitives, and our calls from one thread
# to another go through postHandedOver (plugin/usb/queuedhandover.h), which the sanitizer can
# follow; what Qt hands over under its own QMutex is suppressed frame by frame (tsan.supp).
# Threads and their tests:
#   USB event thread (libusb over umockdev), simulator, notifier: tst_libusbbinding,
#     tst_libusbdevices, tst_usbplatform, tst_qtxmegausbnotifier, tst_xmegausbdevice,
#     tst_pixavonxmegausbdevice, tst_simulatedpixavon, tst_simulatorpresets
#   update worker and engine: tst_xmegaeepromaccess, tst_deviceversion, tst_xmegafirmwareupdater,
#     tst_updatesession (and its sweep shards)
#   the launcher's question pool: tst_questionpool
#   pixavonctl's update worker, device watch and interrupt pipe: tst_pixavonctl_threads (the
#     runs of tst_pixavonctl that start them, labelled in tests/tools/pixavonctl)
#   the logind inhibitor (a private libdbus connection, against the logind mock):
#     tst_disableappnapinscope
#   the shell's fonts thread, plug-in preloader and load watch: tst_pluginloader (as the program
#     starts them), tst_setuputility_threads (the real program, labelled in
#     tests/shell/pluginloader); the window: tst_window
#   network layer (Avahi's client threads, D-Bus): tst_dnsquery, tst_dnsreplytoquery,
#     tst_bonjourdiscovery, tst_bonjourinfoquery, tst_addbyipaddress and, in the rig,
#     tst_bonjourobjects, tst_bonjourdiscovery_responders, tst_networkproduct (the info query's
#     responders test is built under another target name, which the gate's build does not make)
# Tests whose widgets scale pictures run Qt's own image thread pool, whose hand-overs show only
# in frames Debian's Qt leaves unnamed (the launcher, which loads the 2x pictures, the family,
# the update flow, end to end): not in it.
set(PIXAVON_TSAN_GATE
  tst_xmegausbdevice tst_pixavonxmegausbdevice tst_qtxmegausbnotifier tst_usbplatform tst_libusbbinding
  tst_libusbdevices
  tst_simulatedpixavon tst_simulatorpresets
  tst_xmegaeepromaccess tst_deviceversion tst_xmegafirmwareupdater tst_updatesession
  tst_questionpool tst_disableappnapinscope
  tst_pluginloader tst_window
  tst_dnsquery tst_dnsreplytoquery tst_bonjourdiscovery tst_bonjourinfoquery tst_addbyipaddress
  tst_bonjourobjects tst_bonjourdiscovery_responders tst_networkproduct)
set(PIXAVON_TSAN_ENV)
if(PIXAVON_TSAN)
  find_program(PIXAVON_LLVM_SYMBOLIZER NAMES llvm-symbolizer-14 llvm-symbolizer PATHS /usr/lib/llvm-14/bin)
  set(tsan_options "suppressions=${CMAKE_SOURCE_DIR}/tests/tsan/tsan.supp")
  if(PIXAVON_LLVM_SYMBOLIZER)
    # The sanitizer's own symbolizer cannot name code in plug-ins loaded at run time.
    string(APPEND tsan_options ":external_symbolizer_path=${PIXAVON_LLVM_SYMBOLIZER}")
  endif()
  set(PIXAVON_TSAN_ENV "TSAN_OPTIONS=${tsan_options}")
endif()

function(pixavon_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;LAUNCHER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
  if(T_LAUNCHER)
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(runtime_dir "${CMAKE_BINARY_DIR}/tests/runtime/${name}")
  file(MAKE_DIRECTORY "${runtime_dir}")
  # Private, as a runtime folder must be: the single-instance channel uses no other.
  file(CHMOD "${runtime_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(state_dir "${CMAKE_BINARY_DIR}/tests/state/${name}")
  file(MAKE_DIRECTORY "${state_dir}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PIXAVON_BUNDLE_DIR=${PIXAVON_BUNDLE_DIR};PIXAVON_SOURCE_DIR=${CMAKE_SOURCE_DIR};PIXAVON_BUILD_DIR=${CMAKE_BINARY_DIR};XDG_RUNTIME_DIR=${runtime_dir};XDG_STATE_HOME=${state_dir};ASAN_OPTIONS=detect_leaks=0;${T_ENV}")
  if(PIXAVON_TSAN_ENV)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "${PIXAVON_TSAN_ENV}")
  endif()
  if(name IN_LIST PIXAVON_TSAN_GATE)
    list(APPEND T_LABELS tsan)
    list(REMOVE_DUPLICATES T_LABELS)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
