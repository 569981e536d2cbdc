# The project's cache directory, where scripts/setup.sh keeps the third-party
# sources that the build compiles: PLC_CACHE_DIR from the environment if set,
# else velmora under XDG_CACHE_HOME, else ~/.cache/velmora; the scripts use
# the same rule (scripts/cache-dir.sh). PLC_MINGW_DEPS is the prefix of the
# cross-built Windows libraries (scripts/build-mingw-deps.sh): the
# environment's PLC_MINGW_DEPS, else mingw32 in the cache directory.
include_guard(GLOBAL)
if(NOT "$ENV{PLC_CACHE_DIR}" STREQUAL "")
  set(PLC_CACHE_DIR "$ENV{PLC_CACHE_DIR}")
elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(PLC_CACHE_DIR "$ENV{XDG_CACHE_HOME}/velmora")
else()
  set(PLC_CACHE_DIR "$ENV{HOME}/.cache/velmora")
endif()
if(NOT "$ENV{PLC_MINGW_DEPS}" STREQUAL "")
  set(PLC_MINGW_DEPS "$ENV{PLC_MINGW_DEPS}")
else()
  set(PLC_MINGW_DEPS "${PLC_CACHE_DIR}/mingw32")
endif()
