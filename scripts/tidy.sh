#!/usr/bin/env bash
# The static checks of the test command (scripts/test-all.sh) on the module's
# and the host tool's own sources: clang-tidy with the checks of .clang-tidy,
# over the compile commands of a configured native build (native-asan by
# default; PLC_TIDY_BUILD names another build directory). A finding fails the
# run. Third-party headers and the tests are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLC_TIDY_BUILD:-build/native-asan}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json is missing: configure that build first" >&2
  exit 1
fi
root=$(pwd)
run-clang-tidy -p "$build" -j "${PLC_JOBS:-$(nproc)}" -quiet \
  "^$root/(runtime|platform|debugger|application|iec_library|python_bridge|host)/"
