#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build and test the module
# for both targets. It is idempotent: a machine that already has the packages only
# pays for a quick dpkg query.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-multilib
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  wine wine32:i386
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm
  python3-dev libpython3-dev
  libcli11-dev nlohmann-json3-dev
  rt-tests tmux xxd zlib1g-dev
  shellcheck clang-format
  chromium chromium-driver python3-selenium
  python3-pymodbus python3-serial python3-serial-asyncio
  libmodbus-dev libmodbus-dev:i386
  libmbedtls-dev libmbedtls-dev:i386
  libmosquitto-dev libmosquitto-dev:i386
  nanopb protobuf-compiler
  mosquitto python3-paho-mqtt python3-protobuf
  dpkg-dev autoconf automake libtool
  stress-ng
  dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows tool links libmodbus, mbedTLS and libmosquitto statically;
# Debian ships no mingw build of them, so they are built here from Debian's
# own source packages, once.
"$(dirname "$0")/build-mingw-deps.sh"

# Wine creates its prefix on first use; doing it here keeps the first test quiet
# and avoids the prefix set-up counting against a test's time limit.
# shellcheck source=scripts/wine-env.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi

# The libraries that the build compiles from sources kept in the project's
# cache: cpp-httplib, the open62541 amalgamation and the nanopb runtime.
"$(dirname "$0")/fetch-httplib.sh"
"$(dirname "$0")/fetch-open62541.sh"
"$(dirname "$0")/fetch-nanopb.sh"

# npm packages, each folder pinned by its lock file and installed again only
# when the lock file changes: the web monitor's chart library, embedded into
# plc_host at build time, and the OPC UA client of the tests (node-opcua,
# whose 2.182 line is the last that runs on this machine's Node 20).
repo_dir="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v npm >/dev/null; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends npm
fi
for npm_dir in "$repo_dir/host/web/assets" "$repo_dir/tests/host/opcua"; do
  stamp="$npm_dir/node_modules/.installed-lock.json"
  if ! cmp -s "$npm_dir/package-lock.json" "$stamp" 2>/dev/null; then
    (cd "$npm_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$npm_dir/package-lock.json" "$stamp"
  fi
done
