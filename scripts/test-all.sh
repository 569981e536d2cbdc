#!/usr/bin/env bash
# Builds both targets and runs every test on both: native x86_64 with ASan and
# UBSan, native with ThreadSanitizer, native i386, and the Windows DLL with its
# tests under wine. Stops at the first failing configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

presets=(${PLC_PRESETS:-native-asan native-tsan native-i386 mingw32})
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: test"
  ctest --preset "${preset}" -j "$(( jobs > 4 ? 4 : jobs ))"
done
if [ -x scripts/test-extra.sh ]; then
  ./scripts/test-extra.sh
fi
echo "=== all configurations passed"
