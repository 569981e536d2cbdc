#!/usr/bin/env bash
# Scans per second of a simulated run at --speed max: one hour of plant time
# (72,000 scans at the 50 ms base period) through the mode 2 walk's states,
# with ten variables traced to a CSV file, run several times.
#
#   bench/sim_speed.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build tree of any preset (default build/native); the Windows
# tool of a mingw32 tree runs under wine. Prints each run's figure, as the
# tool reports it at the end of the run, then the median.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
runs=${2:-5}

tool=("${build}/host/plc_host")
if [ -x "${build}/host/plc_host.exe" ] || [ -f "${build}/host/plc_host.exe" ]; then
  tool=(scripts/wine-run.sh "${build}/host/plc_host.exe")
fi

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
printf 'at 0.5s force IN_09=TRUE\nat 1s force IN_10=TRUE\nat 30m force IN_13=TRUE\n' >"${work}/hour.txt"

figures=()
for _ in $(seq "${runs}"); do
  line=$("${tool[@]}" --simulate --speed max --for 1h --scenario "${work}/hour.txt" \
    trace MODE STATE INPUT_WORD OUTPUT_WORD TMR1_START TMR1_DONE TMR1.ET TMR2.ET OUT_00 IN_09 \
    --csv "${work}/hour.csv" 2>&1 >/dev/null | grep 'simulated')
  echo "${line#plc_host: }"
  figures+=("$(sed -E 's/.*\(([0-9]+) scans\/s\).*/\1/' <<<"${line}")")
done
rows=$(($(wc -l <"${work}/hour.csv") - 1))
median=$(printf '%s\n' "${figures[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "median of ${runs} runs: ${median} scans/s (${rows} rows in the last CSV; load $(cut -d' ' -f1-3 /proc/loadavg))"
