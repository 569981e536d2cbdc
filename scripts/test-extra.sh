#!/usr/bin/env bash
# Short fuzzing runs, part of the test command (scripts/test-all.sh calls this
# script when it is executable). Builds the fuzz preset (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every fuzz target
# for FUZZ_SECONDS seconds (30 by default) from its seed corpus in
# fuzz/corpus/<target>/. New inputs go to a scratch corpus, so the repository's
# seeds stay as they are; a crash, a failed check or a hang (an input running
# longer than FUZZ_TIMEOUT seconds) is kept in build/fuzz/artifacts/<target>/
# and fails the run.
#
# Longer runs are the same command with more time, for example an hour per
# target:
#   FUZZ_SECONDS=3600 ./scripts/test-extra.sh
# or one target only:
#   FUZZ_TARGETS=fuzz_retain_restore FUZZ_SECONDS=600 ./scripts/test-extra.sh
# A kept artefact is replayed by passing it to its target:
#   build/fuzz/fuzz/<target> build/fuzz/artifacts/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null 2>&1; then
  echo "=== fuzz: skipped, clang++ is not installed (scripts/setup.sh installs it)"
  exit 0
fi

seconds=${FUZZ_SECONDS:-30}
timeout=${FUZZ_TIMEOUT:-30}
targets=(${FUZZ_TARGETS:-fuzz_retain_restore fuzz_log_reader fuzz_debug_force fuzz_python_iterator fuzz_io_map})
# The mapping parser of the host tool is a small JSON reader: a shorter run
# covers it, which keeps the whole test command within its time.
declare -A short_targets=([fuzz_io_map]=10)

echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/plc-fuzz-corpus-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=0
for t in "${targets[@]}"; do
  bin=build/fuzz/fuzz/$t
  seeds=$(pwd)/fuzz/corpus/$t
  artifacts=build/fuzz/artifacts/$t
  mkdir -p "$scratch/$t" "$artifacts"
  run_seconds=$seconds
  if [ -z "${FUZZ_SECONDS:-}" ] && [ -n "${short_targets[$t]:-}" ]; then run_seconds=${short_targets[$t]}; fi
  echo "=== fuzz: $t for ${run_seconds} s"
  log="$scratch/$t.log"
  # Without -fork every input runs in one process; the sanitizers stop it at
  # the first fault and libFuzzer writes the input to the artefact directory.
  if "$bin" -max_total_time="$run_seconds" -timeout="$timeout" -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$(pwd)/$artifacts/" "$scratch/$t" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    corpus=$(ls "$scratch/$t" | wc -l)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "    ${runs:-?} inputs executed, ${corpus} new corpus inputs, ${cov:-cov: ?}, no failure"
  else
    failed=1
    echo "    FAILED; the last lines of its output:"
    tail -n 40 "$log" | sed 's/^/    /'
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "=== fuzz: a target failed"
  exit 1
fi
echo "=== fuzz: all targets passed"
