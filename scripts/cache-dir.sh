# shellcheck shell=bash
# Sourced by the scripts that keep third-party code outside the repository:
# plc_cache_dir prints the project's cache directory, PLC_CACHE_DIR if set,
# else velmora under XDG_CACHE_HOME, else ~/.cache/velmora. cmake/cache_dir.cmake
# applies the same rule, so the build finds what the scripts put there.

plc_cache_dir() {
  if [ -n "${PLC_CACHE_DIR:-}" ]; then
    printf '%s\n' "$PLC_CACHE_DIR"
  else
    printf '%s\n' "${XDG_CACHE_HOME:-$HOME/.cache}/velmora"
  fi
}
