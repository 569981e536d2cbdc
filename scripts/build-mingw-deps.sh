#!/usr/bin/env bash
# Cross-builds the host tool's libraries that Debian ships only for Linux
# (libmodbus, mbedTLS and the mosquitto client library) as static 32-bit
# Windows libraries, from Debian's source packages of the versions installed
# for Linux, into a prefix outside the work tree. It is idempotent: a library
# whose stamp in the prefix names the installed version is left as it is.
#
#   PLC_MINGW_DEPS  the prefix (default: mingw32 in the project's cache,
#                   scripts/cache-dir.sh)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=scripts/cache-dir.sh
. "$here/cache-dir.sh"

prefix="${PLC_MINGW_DEPS:-$(plc_cache_dir)/mingw32}"
host=i686-w64-mingw32
toolchain="$here/../cmake/mingw32.cmake"
jobs="$(nproc)"

# The version of Debian's -dev package for the build machine's architecture.
installed_version() {
  dpkg-query -W -f='${Version}' "$1:amd64" 2>/dev/null || dpkg-query -W -f='${Version}' "$1"
}

# up_to_date NAME VERSION FILE: the prefix holds FILE and the stamp of VERSION.
up_to_date() {
  [ -f "$prefix/.$1-$2" ] && [ -f "$prefix/$3" ]
}

# fetch_source PACKAGE VERSION: unpacks Debian's source package into the
# current directory, that version if the archive still has it.
fetch_source() {
  # shellcheck source=scripts/deb-src.sh
  . "$here/deb-src.sh"
  ensure_deb_src
  apt-get source -qq "$1=$2" >/dev/null 2>&1 || apt-get source -qq "$1" >/dev/null 2>&1
}

# run LOG COMMAND...: runs a build step quietly, showing its log if it fails.
run() {
  local log="$1"
  shift
  "$@" >>"$log" 2>&1 || { cat "$log"; return 1; }
}

stamp() {
  rm -f "$prefix/.$1"-*
  touch "$prefix/.$1-$2"
}

build_libmodbus() {
  local version
  version="$(installed_version libmodbus-dev)"
  if up_to_date libmodbus "$version" lib/libmodbus.a; then return 0; fi
  echo "building libmodbus $version for $host into $prefix"
  fetch_source libmodbus "$version"
  cd libmodbus-*/
  run autoreconf.log autoreconf -fi
  run configure.log ./configure --host="$host" --prefix="$prefix" --enable-static --disable-shared \
    --disable-tests CC="$host-gcc-posix"
  run make.log make -C src -j"$jobs"
  rm -rf "$prefix/include/modbus" "$prefix/lib/libmodbus."*
  run make.log make -C src install
  stamp libmodbus "$version"
}

# mbedTLS with the options Debian's own build sets (debian/rules), so that
# both targets have the same library; it builds with mingw as it is.
build_mbedtls() {
  local version
  version="$(installed_version libmbedtls-dev)"
  if up_to_date mbedtls "$version" lib/libmbedcrypto.a; then return 0; fi
  echo "building mbedtls $version for $host into $prefix"
  fetch_source mbedtls "$version"
  cd mbedtls-*/
  local option
  for option in MBEDTLS_DEPRECATED_WARNING MBEDTLS_HAVEGE_C MBEDTLS_MD2_C MBEDTLS_MD4_C MBEDTLS_THREADING_C \
    MBEDTLS_THREADING_PTHREAD MBEDTLS_CMAC_C MBEDTLS_SSL_DTLS_SRTP; do
    run config.log python3 scripts/config.py set "$option"
  done
  run configure.log cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DMBEDTLS_FATAL_WARNINGS=OFF \
    -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF
  run build.log cmake --build build -j"$jobs"
  rm -rf "$prefix/include/mbedtls" "$prefix/include/psa" "$prefix"/lib/libmbed*
  run build.log cmake --install build
  stamp mbedtls "$version"
}

# The mosquitto client library alone, static and with its threading (the
# mingw posix toolchain has the pthreads it needs). Without TLS: the
# library's TLS is OpenSSL's, which Debian does not build for Windows, and
# a second crypto library beside mbedTLS is not worth its build; the tool
# refuses mqtts:// on Windows.
build_mosquitto() {
  local version
  version="$(installed_version libmosquitto-dev)"
  if up_to_date mosquitto "$version" lib/libmosquitto.a; then return 0; fi
  echo "building the mosquitto client library $version for $host into $prefix"
  fetch_source mosquitto "$version"
  cd mosquitto-*/
  run configure.log cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DWITH_STATIC_LIBRARIES=ON -DWITH_THREADING=ON \
    -DWITH_TLS=OFF -DWITH_TLS_PSK=OFF -DWITH_EC=OFF -DWITH_SRV=OFF -DWITH_CJSON=OFF \
    -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF
  # Only the static library's target: the shared one would link the threads
  # library of a Visual Studio installation that the build names.
  run build.log cmake --build build -j"$jobs" --target libmosquitto_static
  mkdir -p "$prefix/include" "$prefix/lib"
  cp include/mosquitto.h include/mqtt_protocol.h "$prefix/include/"
  cp build/lib/libmosquitto_static.a "$prefix/lib/libmosquitto.a"
  stamp mosquitto "$version"
}

mkdir -p "$prefix"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for library in libmodbus mbedtls mosquitto; do
  mkdir "$work/$library"
  (cd "$work/$library" && "build_$library")
done
