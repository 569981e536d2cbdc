# open62541, the OPC UA stack of the host tool: the single-file amalgamation
# (open62541.c and open62541.h) that scripts/fetch-open62541.sh makes from
# Debian's source package into the project's cache. The source is compiled
# once, as one C object, for every target: the amalgamation is
# architecture-independent and picks its POSIX or Win32 code by the
# compiler's _WIN32. plc::open62541 is a static library of that one object
# (so that any number of libraries and programs may link it without
# duplicate symbols), with mbedTLS for its encryption. Users write
# #include <open62541.h>; it is a system header to them.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/versions.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/cache_dir.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mbedtls.cmake)

set(PLC_OPEN62541_DIR ${PLC_CACHE_DIR}/open62541-${PLC_OPEN62541_VERSION})
if(NOT EXISTS ${PLC_OPEN62541_DIR}/open62541.c OR NOT EXISTS ${PLC_OPEN62541_DIR}/open62541.h)
  message(FATAL_ERROR "the open62541 ${PLC_OPEN62541_VERSION} amalgamation is not in ${PLC_CACHE_DIR}: "
                      "run scripts/setup.sh")
endif()

add_library(plc_open62541 STATIC ${PLC_OPEN62541_DIR}/open62541.c)
add_library(plc::open62541 ALIAS plc_open62541)
# The library's own code is compiled as its authors ship it, without our warnings.
target_compile_options(plc_open62541 PRIVATE -w)
target_include_directories(plc_open62541 SYSTEM PUBLIC ${PLC_OPEN62541_DIR})
target_link_libraries(plc_open62541 PUBLIC plc::mbedtls)
if(WIN32)
  # The header pulls in windows.h; NOMINMAX keeps it from defining min and
  # max macros in the C++ code that includes it. The libraries are the ones
  # the library's own build links on Windows: sockets, the network interface
  # list, and the system's random source for the crypto.
  target_compile_definitions(plc_open62541 PUBLIC NOMINMAX)
  target_link_libraries(plc_open62541 PUBLIC ws2_32 iphlpapi bcrypt)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(plc_open62541 PUBLIC Threads::Threads m rt)
endif()
message(STATUS "plc_host: open62541 ${PLC_OPEN62541_VERSION} from ${PLC_OPEN62541_DIR}")
