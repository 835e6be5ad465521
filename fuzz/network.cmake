# Fuzz targets of the network layer: the DNS reply parser and the TXT record unpacker, seeded
# with replies captured from avahi-daemon and python3-zeroconf. Their corpora replay as tests.
set(network_fuzz_corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus")
set(codec_sources
  ${CMAKE_SOURCE_DIR}/network/dnsname.cpp
  ${CMAKE_SOURCE_DIR}/network/dnsadditionalrecord.cpp ${CMAKE_SOURCE_DIR}/network/dnshostaddressrecord.cpp
  ${CMAKE_SOURCE_DIR}/network/dnstxtrecord.cpp ${CMAKE_SOURCE_DIR}/network/dnssrvrecord.cpp
  ${CMAKE_SOURCE_DIR}/network/dnsreplytoquery.cpp)
set(record_sources ${CMAKE_SOURCE_DIR}/contract/bonjourinfo.cpp ${CMAKE_SOURCE_DIR}/contract/bonjourdevice.cpp)

foreach(target IN ITEMS dnsreply txtrecord)
  add_executable(pixavon-fuzz-replay-${target} replay.cpp ${target}fuzz.cpp)
  target_link_libraries(pixavon-fuzz-replay-${target} PRIVATE network Boost::filesystem)
  set_target_properties(pixavon-fuzz-replay-${target} PROPERTIES AUTOMOC OFF
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
  if(PIXAVON_BUILD_TESTS)
    add_test(NAME fuzz_replay_${target} COMMAND pixavon-fuzz-replay-${target} "${network_fuzz_corpus}/${target}")
    set_tests_properties(fuzz_replay_${target} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 120)
  endif()

  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The parsed sources are compiled into the target so that libFuzzer sees their coverage.
    add_executable(pixavon-fuzz-${target} ${target}fuzz.cpp ${codec_sources} ${record_sources})
    target_include_directories(pixavon-fuzz-${target} PRIVATE ${CMAKE_SOURCE_DIR}/network ${CMAKE_SOURCE_DIR}/contract)
    target_compile_options(pixavon-fuzz-${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(pixavon-fuzz-${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(pixavon-fuzz-${target} PRIVATE Qt5::Core Qt5::Network)
    set_target_properties(pixavon-fuzz-${target} PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY "${PIXAVON_TOOLS_BIN}")
  endif()
endforeach()
