# Finds libmodbus for the host tool and defines the imported target
# plc::modbus. Linux builds use Debian's libmodbus-dev (for the i386 build its
# i386 package); the Windows build uses the static library that
# scripts/build-mingw-deps.sh cross-builds into PLC_MINGW_DEPS.
if(TARGET plc::modbus)
  return()
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/cache_dir.cmake)
  find_path(PLC_MODBUS_INCLUDE modbus/modbus.h PATHS ${PLC_MINGW_DEPS}/include NO_DEFAULT_PATH
            NO_CMAKE_FIND_ROOT_PATH)
  find_library(PLC_MODBUS_LIBRARY NAMES libmodbus.a modbus PATHS ${PLC_MINGW_DEPS}/lib NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
  set(hint "run scripts/build-mingw-deps.sh (scripts/setup.sh does) to cross-build it into ${PLC_MINGW_DEPS}")
else()
  find_path(PLC_MODBUS_INCLUDE modbus/modbus.h)
  find_library(PLC_MODBUS_LIBRARY NAMES modbus)
  set(hint "install Debian's libmodbus-dev for this architecture (scripts/setup.sh does)")
endif()
if(NOT PLC_MODBUS_INCLUDE OR NOT PLC_MODBUS_LIBRARY)
  message(FATAL_ERROR "libmodbus not found: ${hint}")
endif()

add_library(plc::modbus UNKNOWN IMPORTED)
set_target_properties(plc::modbus PROPERTIES
  IMPORTED_LOCATION ${PLC_MODBUS_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PLC_MODBUS_INCLUDE})
if(WIN32)
  set_property(TARGET plc::modbus PROPERTY INTERFACE_LINK_LIBRARIES ws2_32)
endif()
message(STATUS "plc_host: libmodbus ${PLC_MODBUS_LIBRARY}")
