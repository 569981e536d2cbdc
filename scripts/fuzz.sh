#!/usr/bin/env bash
# Short fuzzing runs, the last part of the test command (scripts/test-all.sh).
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target for FUZZ_SECONDS
# seconds (30 by default) from its seed corpus in fuzz/corpus/<target>/. The
# targets are all those of the fuzz preset (fuzz/CMakeLists.txt adds them with
# plc_add_fuzzer); they run side by side, FUZZ_JOBS at a time (by default as
# many as the machine has cores), so the whole run takes about FUZZ_SECONDS
# however many targets there are. New inputs go to a scratch corpus, so the
# repository's seeds stay as they are; a crash, a failed check or a hang (an
# input running longer than FUZZ_TIMEOUT seconds) is kept in
# build/fuzz/artifacts/<target>/ and fails the run.
#
# Longer runs are the same command with more time, for example an hour per
# target:
#   FUZZ_SECONDS=3600 ./scripts/fuzz.sh
# or one target only:
#   FUZZ_TARGETS=fuzz_retain_restore FUZZ_SECONDS=600 ./scripts/fuzz.sh
# A kept artefact is replayed by passing it to its target:
#   build/fuzz/fuzz/<target> build/fuzz/artifacts/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

# A fuzzing stage that cannot run must fail the test command, never pass it
# by skipping.
if ! command -v clang++ >/dev/null 2>&1; then
  echo "=== fuzz: FAILED, clang++ is not installed (scripts/setup.sh installs it)"
  exit 1
fi

seconds=${FUZZ_SECONDS:-30}
timeout=${FUZZ_TIMEOUT:-30}
jobs=${FUZZ_JOBS:-$(nproc)}
if [ "$jobs" -lt 1 ]; then jobs=1; fi

echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${PLC_JOBS:-$(nproc)}" --target plc_fuzzers

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  mapfile -t targets <build/fuzz/fuzz_targets.txt
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "=== fuzz: FAILED, no fuzz target to run"
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/plc-fuzz-corpus-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One target's run; its output goes to its own log, read once all have ended.
fuzz_one() {
  local t=$1
  local artifacts=build/fuzz/artifacts/$t
  mkdir -p "$scratch/$t" "$artifacts"
  # Without -fork every input runs in one process; the sanitizers stop it at
  # the first fault and libFuzzer writes the input to the artefact directory.
  "build/fuzz/fuzz/$t" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$(pwd)/$artifacts/" "$scratch/$t" "$(pwd)/fuzz/corpus/$t" >"$scratch/$t.log" 2>&1
}

echo "=== fuzz: ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time"
declare -A pid_of
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz_one "$t" &
  pid_of[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  log="$scratch/$t.log"
  if wait "${pid_of[$t]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    corpus=$(find "$scratch/$t" -type f | wc -l)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "    $t: ${runs:-?} inputs executed, ${corpus} new corpus inputs, ${cov:-cov: ?}, no failure"
  else
    failed=1
    echo "    $t: FAILED; the last lines of its output:"
    tail -n 40 "$log" | sed 's/^/    /'
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "=== fuzz: a target failed"
  exit 1
fi
echo "=== fuzz: all targets passed"
