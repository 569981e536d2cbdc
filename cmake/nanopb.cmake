# nanopb, protobuf for C: the runtime (pb_encode.c, pb_decode.c, pb_common.c)
# that scripts/fetch-nanopb.sh takes from Debian's source package into the
# project's cache, compiled into the static library plc::nanopb, and
# plc_nanopb_generate() to generate a message's code with Debian's nanopb
# generator at build time. Users write #include <pb_encode.h> / <pb_decode.h>
# and the generated "<name>.pb.h".
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/versions.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/cache_dir.cmake)

set(PLC_NANOPB_DIR ${PLC_CACHE_DIR}/nanopb-${PLC_NANOPB_VERSION})
if(NOT EXISTS ${PLC_NANOPB_DIR}/pb_decode.c)
  message(FATAL_ERROR "the nanopb ${PLC_NANOPB_VERSION} runtime is not in ${PLC_CACHE_DIR}: run scripts/setup.sh")
endif()
# The generator is a Python program that needs Debian's protobuf module, which
# only Debian's own interpreter sees.
find_program(PLC_NANOPB_GENERATOR nanopb_generator.py PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_program(PLC_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT PLC_NANOPB_GENERATOR OR NOT PLC_DEBIAN_PYTHON3)
  message(FATAL_ERROR "nanopb's generator is not installed: install Debian's nanopb (scripts/setup.sh does)")
endif()

add_library(plc_nanopb STATIC ${PLC_NANOPB_DIR}/pb_common.c ${PLC_NANOPB_DIR}/pb_encode.c
                              ${PLC_NANOPB_DIR}/pb_decode.c)
add_library(plc::nanopb ALIAS plc_nanopb)
target_compile_options(plc_nanopb PRIVATE -w)
target_include_directories(plc_nanopb SYSTEM PUBLIC ${PLC_NANOPB_DIR})
# Both sides of every message see the same settings: 32-bit field
# descriptors, so that large messages (many metrics of fixed size) fit, and
# the allocating field type, as Debian's own build of the runtime has it.
target_compile_definitions(plc_nanopb PUBLIC PB_FIELD_32BIT PB_ENABLE_MALLOC)
message(STATUS "plc_host: nanopb ${PLC_NANOPB_VERSION} from ${PLC_NANOPB_DIR}")

# plc_nanopb_generate(<proto file> <variable>)
#
# Generates <name>.pb.c and <name>.pb.h from a .proto file at build time
# into the current binary directory, and sets <variable> to the .pb.c file
# (the .pb.h beside it), to be added to a target's sources; that target links
# plc::nanopb and includes the binary directory. Field options (sizes of
# strings and repeated fields) come from <name>.options beside the .proto
# when there is one.
function(plc_nanopb_generate proto variable)
  get_filename_component(proto ${proto} ABSOLUTE)
  get_filename_component(name ${proto} NAME_WE)
  get_filename_component(dir ${proto} DIRECTORY)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.pb.c ${CMAKE_CURRENT_BINARY_DIR}/${name}.pb.h)
  set(depends ${proto})
  if(EXISTS ${dir}/${name}.options)
    list(APPEND depends ${dir}/${name}.options)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${PLC_DEBIAN_PYTHON3} ${PLC_NANOPB_GENERATOR} --quiet -I ${dir} -D ${CMAKE_CURRENT_BINARY_DIR} ${proto}
    DEPENDS ${depends}
    COMMENT "Generating the nanopb code of ${name}.proto"
    VERBATIM)
  set(${variable} ${CMAKE_CURRENT_BINARY_DIR}/${name}.pb.c PARENT_SCOPE)
endfunction()
