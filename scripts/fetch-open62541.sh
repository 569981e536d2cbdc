#!/usr/bin/env bash
# Makes the single-file open62541 (open62541.c and open62541.h) that the build
# compiles for every target, from the source package of the Debian release
# that cmake/versions.txt names (the stable release has none), with Debian's
# patches applied. The library's own CMake generates the amalgamation, with
# only the features the host tool needs, and in its architecture-independent
# form: the header picks the POSIX or the Win32 code by the compiler's own
# macros, so one file serves the native and the Windows build.
#
# The result is kept in the project's cache (scripts/cache-dir.sh) with the
# options it was made with; run again, the script does nothing unless the
# version or the options have changed.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
# shellcheck source=scripts/versions.sh
. "$here/versions.sh"
# shellcheck source=scripts/release-apt.sh
. "$here/release-apt.sh"

version=$(plc_version OPEN62541_VERSION)
release=$(plc_version OPEN62541_RELEASE)
dest="$(plc_cache_dir)/open62541-$version"

# Encryption with mbedTLS (Basic256Sha256 and the newer policies), subscriptions
# and methods stay; what the tool does not serve is left out, which also keeps
# the one object's compile time down. Node management stays off so that no
# client can add or delete nodes; the server builds its address space through
# the library's own calls, which do not need it. The types of namespace zero
# stay complete: the reduced set does not compile with historizing off.
options=(
  -DOPEN62541_VERSION="v$version"
  -DUA_ENABLE_AMALGAMATION=ON
  -DUA_AMALGAMATION_MULTIARCH=ON
  -DUA_ENABLE_ENCRYPTION=MBEDTLS
  -DUA_ENABLE_SUBSCRIPTIONS=ON
  -DUA_ENABLE_METHODCALLS=ON
  -DUA_ENABLE_SUBSCRIPTIONS_EVENTS=OFF
  -DUA_ENABLE_PUBSUB=OFF
  -DUA_ENABLE_PUBSUB_INFORMATIONMODEL=OFF
  -DUA_ENABLE_HISTORIZING=OFF
  -DUA_ENABLE_DISCOVERY=OFF
  -DUA_ENABLE_DISCOVERY_MULTICAST=OFF
  -DUA_ENABLE_DISCOVERY_SEMAPHORE=OFF
  -DUA_ENABLE_JSON_ENCODING=OFF
  -DUA_ENABLE_XML_ENCODING=OFF
  -DUA_ENABLE_DA=OFF
  -DUA_ENABLE_DIAGNOSTICS=OFF
  -DUA_ENABLE_NODEMANAGEMENT=OFF
  -DUA_ENABLE_NODESET_COMPILER_DESCRIPTIONS=OFF
  -DUA_ENABLE_DATATYPES_ALL=ON
  -DUA_NAMESPACE_ZERO=REDUCED
  -DUA_MULTITHREADING=100
)

if [ -f "$dest/open62541.c" ] && [ -f "$dest/open62541.h" ] &&
  printf '%s\n' "${options[@]}" | cmp -s - "$dest/options.txt"; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
release_apt "$release" apt-get update -qq
source_version=$(release_source_version "$release" open62541 "$version")
echo "making the open62541 $source_version amalgamation ($release) in $dest"
(cd "$work" && release_apt "$release" apt-get source -qq "open62541=$source_version" >source.log 2>&1) ||
  { cat "$work/source.log"; exit 1; }
src="$work/open62541-$version"
cmake -S "$src" -B "$work/build" -G Ninja "${options[@]}" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target open62541-amalgamation-source open62541-amalgamation-header \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }

# The new files replace the old ones whole, so that a run that stops half-way
# leaves either the old set or none.
rm -rf "$dest.new"
mkdir -p "$dest.new"
cp "$work/build/open62541.c" "$work/build/open62541.h" "$src/LICENSE" "$dest.new/"
echo "$source_version" >"$dest.new/source-version.txt"
printf '%s\n' "${options[@]}" >"$dest.new/options.txt"
rm -rf "$dest"
mv "$dest.new" "$dest"
