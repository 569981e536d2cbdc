#!/usr/bin/env bash
# The HTTP server library of the web monitor: Debian's cpp-httplib, taken from
# its source package (with Debian's patches applied), so that the native and
# the Windows build compile the same code. Its own split.py cuts the single
# header into declarations and one source file, as Debian's build does, so the
# library's code is compiled once rather than in every file that uses it. Both
# are kept in the project's cache (scripts/cache-dir.sh), where CMake looks
# for them (cmake/httplib.cmake); run again, the script does nothing.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
# shellcheck source=scripts/versions.sh
. "$here/versions.sh"
# shellcheck source=scripts/cache-dir.sh
. "$here/cache-dir.sh"

version=$(plc_version HTTPLIB_VERSION)
dest="$(plc_cache_dir)/cpp-httplib-$version"
if [ -f "$dest/httplib.cc" ] && [ -f "$dest/httplib.h" ]; then
  exit 0
fi

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
# shellcheck source=scripts/deb-src.sh
. "$here/deb-src.sh"
ensure_deb_src
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get source -qq cpp-httplib >/dev/null 2>&1); then
  $sudo_cmd apt-get update -qq
  (cd "$work" && apt-get source -qq cpp-httplib >/dev/null 2>&1)
fi
src=$(echo "$work"/cpp-httplib-"$version"*)
if [ ! -f "$src/httplib.h" ]; then
  echo "fetch-httplib.sh: the archive's cpp-httplib source is not version $version" >&2
  exit 1
fi
mkdir -p "$dest"
python3 "$src/split.py" -o "$dest" >/dev/null
cp "$src/LICENSE" "$dest/"
