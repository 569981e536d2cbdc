# The third-party libraries of the host tool and its tests, as targets:
# plc::httplib, plc::mbedtls, plc::open62541, plc::mosquitto and plc::nanopb
# (with plc_nanopb_generate()); libmodbus has its own cmake/libmodbus.cmake.
# Included from the top-level CMakeLists.txt, so every directory sees them.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/httplib.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mbedtls.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/open62541.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mosquitto.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/nanopb.cmake)
