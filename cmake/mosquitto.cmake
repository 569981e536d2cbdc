# The MQTT client library libmosquitto as the imported target plc::mosquitto.
# Linux builds use Debian's libmosquitto-dev (for the i386 build its i386
# package), with TLS (OpenSSL) and threading. The Windows build uses the static
# library that scripts/build-mingw-deps.sh cross-builds from Debian's source
# package into PLC_MINGW_DEPS, with threading but without TLS. Users write
# #include <mosquitto.h>; PLC_MOSQUITTO_TLS (ON or OFF, and the compile
# definition PLC_MOSQUITTO_TLS=1 or 0) says whether mqtts:// can work.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/cache_dir.cmake)

if(WIN32)
  find_path(PLC_MOSQUITTO_INCLUDE mosquitto.h PATHS ${PLC_MINGW_DEPS}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(PLC_MOSQUITTO_LIBRARY NAMES libmosquitto.a PATHS ${PLC_MINGW_DEPS}/lib NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
  set(plc_hint "run scripts/build-mingw-deps.sh (scripts/setup.sh does) to cross-build it into ${PLC_MINGW_DEPS}")
  set(PLC_MOSQUITTO_TLS OFF)
else()
  find_path(PLC_MOSQUITTO_INCLUDE mosquitto.h)
  find_library(PLC_MOSQUITTO_LIBRARY NAMES mosquitto)
  set(plc_hint "install Debian's libmosquitto-dev for this architecture (scripts/setup.sh does)")
  set(PLC_MOSQUITTO_TLS ON)
endif()
if(NOT PLC_MOSQUITTO_INCLUDE OR NOT PLC_MOSQUITTO_LIBRARY)
  message(FATAL_ERROR "libmosquitto not found: ${plc_hint}")
endif()

add_library(plc::mosquitto UNKNOWN IMPORTED GLOBAL)
set_target_properties(plc::mosquitto PROPERTIES
  IMPORTED_LOCATION ${PLC_MOSQUITTO_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PLC_MOSQUITTO_INCLUDE})
if(PLC_MOSQUITTO_TLS)
  set_property(TARGET plc::mosquitto APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS PLC_MOSQUITTO_TLS=1)
else()
  set_property(TARGET plc::mosquitto APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS PLC_MOSQUITTO_TLS=0)
endif()
if(WIN32)
  # The static library's declarations carry no dllimport; it needs sockets and
  # winpthread for its threading.
  set_property(TARGET plc::mosquitto APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBMOSQUITTO_STATIC)
  set_property(TARGET plc::mosquitto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 pthread)
endif()
message(STATUS "plc_host: libmosquitto ${PLC_MOSQUITTO_LIBRARY} (TLS ${PLC_MOSQUITTO_TLS})")
