# shellcheck shell=bash
# Sourced by the scripts that fetch third-party sources: plc_version KEY prints
# the version that cmake/versions.txt pins under KEY, the one file that CMake
# reads too, and fails when the file has no such key.

plc_version() {
  local file value
  file="$(dirname "${BASH_SOURCE[0]}")/../cmake/versions.txt"
  value=$(sed -n "s/^$1=//p" "$file")
  if [ -z "$value" ]; then
    echo "cmake/versions.txt pins no $1" >&2
    return 1
  fi
  printf '%s\n' "$value"
}
