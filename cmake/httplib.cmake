# cpp-httplib for the web monitor: the header and the one source file that
# scripts/fetch-httplib.sh cuts from Debian's source package into the
# project's cache, compiled once into the static library plc::httplib.
# Users write #include <httplib.h>; the header is a system header to them.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/versions.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/cache_dir.cmake)

set(PLC_HTTPLIB_DIR ${PLC_CACHE_DIR}/cpp-httplib-${PLC_HTTPLIB_VERSION})
if(NOT EXISTS ${PLC_HTTPLIB_DIR}/httplib.cc OR NOT EXISTS ${PLC_HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR "cpp-httplib ${PLC_HTTPLIB_VERSION} is not in ${PLC_CACHE_DIR}: run scripts/setup.sh")
endif()

add_library(plc_httplib STATIC ${PLC_HTTPLIB_DIR}/httplib.cc)
add_library(plc::httplib ALIAS plc_httplib)
# The library's own code is compiled as its authors ship it, without our warnings.
target_compile_options(plc_httplib PRIVATE -w)
target_include_directories(plc_httplib SYSTEM PUBLIC ${PLC_HTTPLIB_DIR})
if(WIN32)
  # Vista is the oldest Windows with every socket call the library uses; the
  # header declares them only for it, so its users need the same.
  target_compile_definitions(plc_httplib PUBLIC _WIN32_WINNT=0x0600)
  target_link_libraries(plc_httplib PUBLIC ws2_32)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(plc_httplib PUBLIC Threads::Threads)
endif()
message(STATUS "plc_host: cpp-httplib ${PLC_HTTPLIB_VERSION} from ${PLC_HTTPLIB_DIR}")
