# Reads cmake/versions.txt, the one file that pins the versions of the
# libraries taken from Debian's source packages, into PLC_<KEY> variables
# (PLC_HTTPLIB_VERSION, PLC_OPEN62541_VERSION, ...). The scripts that fetch
# those sources read the same file (scripts/versions.sh).
include_guard(GLOBAL)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/versions.txt)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/versions.txt plc_version_lines REGEX "^[A-Z0-9_]+=")
foreach(line IN LISTS plc_version_lines)
  string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" _ "${line}")
  set(PLC_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
unset(plc_version_lines)
