#!/usr/bin/env bash
# The test command. Checks the scripts with shellcheck, builds both targets and
# runs every test on both: native x86_64 with ASan and UBSan, native with
# ThreadSanitizer, native i386, and the Windows DLL with its tests under wine;
# then the short fuzzing runs (scripts/fuzz.sh). Before the builds it checks
# the layout of every C and C++ file (scripts/format-check.sh); after the
# native-asan build, clang-tidy checks the module's and the tool's sources
# (scripts/tidy.sh). PLC_PRESETS="native-asan
# mingw32" limits it to some presets, PLC_JOBS sets the build's parallelism
# (all cores by default).
#
# The stages overlap so that the machine is never idle while tests wait on
# timers: the presets build two at a time, each preset's tests start as soon
# as its build is done, beside the builds still running, and the fuzzing
# starts once the last build has begun. Every stage writes its whole output to its own log in build/logs/
# (native-asan.build.log, native-asan.test.log, ..., fuzz.log). The
# command prints one line per stage as it ends, with each preset's test
# summary, and the log of any stage that failed. A failed build starts no
# further build; the stages already running still end and are reported, and
# the command fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

read -r -a presets <<<"${PLC_PRESETS:-native-asan native-tsan native-i386 mingw32}"
jobs=${PLC_JOBS:-$(nproc)}
test_jobs=$((jobs > 4 ? 4 : jobs))
logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*.log
# Where a stage writes its whole output: native-asan:test in native-asan.test.log.
stage_log() { echo "$logs/${1/:/.}.log"; }

echo "=== shellcheck: scripts/*.sh .ci/run"
shellcheck -x scripts/*.sh .ci/run
echo "=== clang-format: every C and C++ file as .clang-format lays it out"
./scripts/format-check.sh

# Builds and fuzzing take every core they can get, beside tests that wait on
# real timers (the scan loop, tick alignment). They run at a lower priority, so
# a test's thread that wakes up gets a core at once and the builds take what is
# left.
build_preset() {
  cmake --preset "$1"
  nice -n 10 cmake --build --preset "$1" -j "$jobs"
}

# Every test carries one of these labels (tests/CMakeLists.txt); one without
# would drop out of every `ctest -L <kind>` round unnoticed.
test_preset() {
  local unlabelled
  unlabelled=$(ctest --preset "$1" -N -LE '^(unit|dll|reliability|host)$' | grep -E '^ *Test +#' || true)
  if [ -n "$unlabelled" ]; then
    echo "These tests have no kind label (unit, dll, reliability or host):"
    echo "$unlabelled"
    return 1
  fi
  # Under wine a program now and then dies of a segmentation fault in wine
  # itself as it exits, after its work is done and its output written (exit
  # status 139; here about one in a hundred and fifty short runs started
  # while a wine server was running). A test that fails in the Windows build
  # therefore runs once more, and the stage's summary names every test that
  # needed it; a test that fails twice fails the stage.
  local again=()
  if [ "$1" = mingw32 ]; then again=(--repeat until-pass:2); fi
  local rc=0
  ctest --preset "$1" -j "$test_jobs" "${again[@]}" || rc=$?
  # LeakSanitizer's own tracer now and then crashes as a program exits on a
  # loaded machine ("Tracer caught signal 11", then "LeakSanitizer has
  # encountered a fatal error"), after the program has done its work and the
  # test has checked it (here once in seventeen runs of the ASan build's
  # tests beside three other builds' tests and a full CPU load). When that is
  # in the output, the failed tests run once more, and the summary names them;
  # a test that fails again fails the stage.
  if [ "$rc" -ne 0 ] && grep -q 'LeakSanitizer has encountered a fatal error' "$(stage_log "$1:test")"; then
    echo "=== LeakSanitizer's tracer crashed; the failed tests run once more"
    rc=0
    ctest --preset "$1" -j "$test_jobs" --rerun-failed || rc=$?
  fi
  return "$rc"
}

declare -A stage_of started
failed=0
start() {
  local stage=$1
  shift
  "$@" >"$(stage_log "$stage")" 2>&1 &
  stage_of[$!]=$stage
  started[$stage]=$SECONDS
}

# Reports a stage that ended: its time, what its log says in short, and the
# log itself (or its end, for a build) when it failed.
report() {
  local stage=$1 rc=$2
  local log took=$((SECONDS - started[$stage]))
  log=$(stage_log "$stage")
  if [ "$rc" -eq 0 ]; then
    echo "=== $stage: passed in ${took} s"
    case $stage in
      *:test)
        grep -E '^[0-9]+% tests passed|^Total Test time' "$log" | sed 's/^/    /'
        grep -E '\*\*\*(Failed|Exception|Timeout)' "$log" | sed 's/^/    passed when run again: /' || true
        ;;
      fuzz) sed -n '/^=== fuzz: [0-9]* targets/,/^=== fuzz: all/{/^===/!p}' "$log" ;;
    esac
  else
    failed=1
    echo "=== $stage: FAILED (exit code $rc) after ${took} s; $log:"
    case $stage in
      *:build) tail -n 60 "$log" | sed 's/^/    /' ;;
      *) sed 's/^/    /' "$log" ;;
    esac
  fi
}

# Two builds run at a time: one build alone leaves cores idle while its few
# long compilations (the HTTP library, the tool's option parsing, googletest)
# finish, and the next build fills them. The fuzzing starts once, when the
# last build has begun and a build slot is free.
next=0
fuzz_started=0
start_next_build() {
  if [ "$next" -lt "${#presets[@]}" ]; then
    start "${presets[$next]}:build" build_preset "${presets[$next]}"
    next=$((next + 1))
  elif [ "$fuzz_started" -eq 0 ]; then
    fuzz_started=1
    start fuzz nice -n 10 ./scripts/fuzz.sh
  fi
}

start_next_build
start_next_build
while [ "${#stage_of[@]}" -gt 0 ]; do
  rc=0
  wait -n -p pid || rc=$?
  stage=${stage_of[$pid]}
  unset "stage_of[$pid]"
  report "$stage" "$rc"
  if [[ $stage == *:build ]] && [ "$rc" -eq 0 ]; then
    preset=${stage%:build}
    start "$preset:test" test_preset "$preset"
    # clang-tidy reads the compile commands of the first native build.
    if [ "$preset" = native-asan ]; then start tidy nice -n 10 ./scripts/tidy.sh; fi
    start_next_build
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "=== a stage failed"
  exit 1
fi
echo "=== all stages passed"
