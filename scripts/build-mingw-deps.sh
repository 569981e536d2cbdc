#!/usr/bin/env bash
# Cross-builds the host tool's libraries that Debian ships only for Linux
# (today libmodbus) as static 32-bit Windows libraries, from Debian's source
# packages, into a prefix outside the work tree. It is idempotent: a prefix
# that already holds this version is left as it is.
#
#   PLC_MINGW_DEPS  the prefix (default: $HOME/.cache/velmora/mingw32)
set -euo pipefail

prefix="${PLC_MINGW_DEPS:-$HOME/.cache/velmora/mingw32}"
host=i686-w64-mingw32
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

version="$(dpkg-query -W -f='${Version}' libmodbus-dev:amd64 2>/dev/null || dpkg-query -W -f='${Version}' libmodbus-dev)"
stamp="$prefix/.libmodbus-$version"
if [ -f "$stamp" ] && [ -f "$prefix/lib/libmodbus.a" ]; then
  exit 0
fi

# shellcheck source=scripts/deb-src.sh
. "$(dirname "${BASH_SOURCE[0]}")/deb-src.sh"
ensure_deb_src

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "building libmodbus $version for $host into $prefix"
apt-get source -qq "libmodbus=$version" >/dev/null 2>&1 || apt-get source -qq libmodbus >/dev/null 2>&1
cd libmodbus-*/
autoreconf -fi >autoreconf.log 2>&1 || { cat autoreconf.log; exit 1; }
./configure --host="$host" --prefix="$prefix" --enable-static --disable-shared --disable-tests \
  CC="$host-gcc-posix" >configure.log 2>&1 || { cat configure.log; exit 1; }
make -C src -j"$(nproc)" >make.log 2>&1 || { cat make.log; exit 1; }
rm -rf "$prefix/include/modbus" "$prefix/lib/libmodbus."*
make -C src install >>make.log 2>&1 || { cat make.log; exit 1; }
rm -f "$prefix"/.libmodbus-*
touch "$stamp"
