# mbedTLS, the crypto of the OPC UA server, as the imported target
# plc::mbedtls (its TLS, X.509 and crypto libraries, in link order). Linux
# builds use Debian's libmbedtls-dev (for the i386 build its i386 package);
# the Windows build uses the static libraries that
# scripts/build-mingw-deps.sh cross-builds from Debian's source package into
# PLC_MINGW_DEPS. Users write #include <mbedtls/...>.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/cache_dir.cmake)

if(WIN32)
  set(plc_find_args PATHS ${PLC_MINGW_DEPS}/include ${PLC_MINGW_DEPS}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(plc_hint "run scripts/build-mingw-deps.sh (scripts/setup.sh does) to cross-build it into ${PLC_MINGW_DEPS}")
else()
  set(plc_find_args)
  set(plc_hint "install Debian's libmbedtls-dev for this architecture (scripts/setup.sh does)")
endif()
find_path(PLC_MBEDTLS_INCLUDE mbedtls/ssl.h ${plc_find_args})
set(plc_mbedtls_missing)
foreach(part mbedtls mbedx509 mbedcrypto)
  string(TOUPPER ${part} PART)
  if(WIN32)
    find_library(PLC_${PART}_LIBRARY NAMES lib${part}.a ${plc_find_args})
  else()
    find_library(PLC_${PART}_LIBRARY NAMES ${part})
  endif()
  if(NOT PLC_${PART}_LIBRARY)
    list(APPEND plc_mbedtls_missing ${part})
  endif()
endforeach()
if(NOT PLC_MBEDTLS_INCLUDE OR plc_mbedtls_missing)
  message(FATAL_ERROR "mbedTLS not found (${plc_mbedtls_missing}): ${plc_hint}")
endif()
foreach(part mbedcrypto mbedx509 mbedtls)
  string(TOUPPER ${part} PART)
  add_library(plc::${part}_part UNKNOWN IMPORTED GLOBAL)
  set_target_properties(plc::${part}_part PROPERTIES IMPORTED_LOCATION ${PLC_${PART}_LIBRARY})
endforeach()
add_library(plc::mbedtls INTERFACE IMPORTED GLOBAL)
set_target_properties(plc::mbedtls PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${PLC_MBEDTLS_INCLUDE})
target_link_libraries(plc::mbedtls INTERFACE plc::mbedtls_part plc::mbedx509_part plc::mbedcrypto_part)
if(WIN32)
  # Sockets for its network layer, the system's random source for its entropy,
  # and winpthread for the threading that Debian's configuration turns on.
  target_link_libraries(plc::mbedtls INTERFACE ws2_32 advapi32 pthread)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(plc::mbedtls INTERFACE Threads::Threads)
endif()
message(STATUS "plc_host: mbedTLS ${PLC_MBEDTLS_LIBRARY}")
