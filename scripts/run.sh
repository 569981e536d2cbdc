#!/usr/bin/env bash
# The main job: builds the native module and its host tool, then runs the host
# tool against the module. Arguments go to the host tool; without any it runs
# the live view of the controller, or, when standard input is not a terminal,
# prints a line per change for ten seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target plc_host >/dev/null
exec ./build/native/host/plc_host "$@"
