# The 20-byte key that takes part in every firmware package digest. The package reader and the
# package tool must agree on it, so it lives here once and reaches both as a compile definition.
set(PIXAVON_PACKAGE_KEY "4314df807227500e3b0f6da80a1e63cd00a0bc64"
    CACHE STRING "Firmware package key: 20 bytes as 40 hexadecimal digits")

if(NOT PIXAVON_PACKAGE_KEY MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "PIXAVON_PACKAGE_KEY must be 40 hexadecimal digits")
endif()
string(LENGTH "${PIXAVON_PACKAGE_KEY}" _pixavon_key_length)
if(NOT _pixavon_key_length EQUAL 40)
  message(FATAL_ERROR "PIXAVON_PACKAGE_KEY must be 40 hexadecimal digits (20 bytes)")
endif()
string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," _pixavon_key_bytes "${PIXAVON_PACKAGE_KEY}")
string(REGEX REPLACE ",$" "" _pixavon_key_bytes "${_pixavon_key_bytes}")
set(PIXAVON_PACKAGE_KEY_DEFINITION "PIXAVON_PACKAGE_KEY_BYTES=${_pixavon_key_bytes}")

# Gives one target the key (for the sources that include packagekey.h).
function(pixavon_use_package_key target)
  target_compile_definitions(${target} PRIVATE "${PIXAVON_PACKAGE_KEY_DEFINITION}")
endfunction()
