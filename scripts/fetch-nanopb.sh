#!/usr/bin/env bash
# The nanopb runtime (pb_encode.c, pb_decode.c, pb_common.c and their headers)
# from Debian's source package of the same version as the installed nanopb
# generator, whose generated code must match it. Debian ships the generator
# but no runtime for the targets the build makes (i386, Windows), so the build
# compiles these files itself (cmake/nanopb.cmake). They are kept in the
# project's cache (scripts/cache-dir.sh); run again, the script does nothing.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
# shellcheck source=scripts/versions.sh
. "$here/versions.sh"
# shellcheck source=scripts/cache-dir.sh
. "$here/cache-dir.sh"

version=$(plc_version NANOPB_VERSION)
dest="$(plc_cache_dir)/nanopb-$version"
files=(pb.h pb_common.h pb_common.c pb_encode.h pb_encode.c pb_decode.h pb_decode.c LICENSE.txt)
if [ -f "$dest/pb_decode.c" ]; then
  exit 0
fi

generator=$(dpkg-query -W -f='${Version}' nanopb 2>/dev/null || true)
if [ "${generator%%-*}" != "$version" ]; then
  echo "fetch-nanopb.sh: the installed nanopb generator is '$generator', not $version" >&2
  exit 1
fi
sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
# shellcheck source=scripts/deb-src.sh
. "$here/deb-src.sh"
ensure_deb_src
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get source -qq "nanopb=$generator" >/dev/null 2>&1); then
  $sudo_cmd apt-get update -qq
  (cd "$work" && apt-get source -qq "nanopb=$generator" >/dev/null 2>&1)
fi
rm -rf "$dest.new"
mkdir -p "$dest.new"
for f in "${files[@]}"; do cp "$work/nanopb-$version/$f" "$dest.new/"; done
echo "$generator" >"$dest.new/source-version.txt"
rm -rf "$dest"
mv "$dest.new" "$dest"
