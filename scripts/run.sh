#!/usr/bin/env bash
# The main job: builds the native module and its host tool, then runs the host
# tool against the module. Arguments go to the host tool; without any it runs
# the live view of the controller, or, when standard input is not a terminal,
# prints a line per change for ten seconds.
#
# The build's progress and any compiler errors go to standard error, so that
# what the tool itself prints stays apart; a failed build ends the script with
# a non-zero exit before the tool runs. The caller's working directory is
# kept, so relative paths (--scenario, --csv, --module) mean what was typed.
# PLC_RUN_PRESET picks another build preset (native-asan, say).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${PLC_RUN_PRESET:-native}"

# Runs in a subshell under "if", where errexit is off: every step checks itself.
build() {
  cd "$root"
  ./scripts/setup.sh >&2 || return 1
  # Configuring says little worth reading unless it fails.
  local log
  log="$(mktemp "${TMPDIR:-/tmp}/plc-run-configure-XXXXXX")"
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  cmake --build --preset "$preset" -j "$(nproc)" --target plc_host >&2
}

if ! (build); then
  echo "run.sh: the build failed; its errors are above" >&2
  exit 1
fi
exec "$root/build/$preset/host/plc_host" "$@"
