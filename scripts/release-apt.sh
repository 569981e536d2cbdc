# shellcheck shell=bash
# Sourced by the scripts that take a source package from another Debian
# release than the machine's own: release_apt RELEASE COMMAND ARGS... runs
# apt-get or apt-cache with a private configuration that knows only that
# release's deb-src entry, with its own lists and cache under the project's
# cache directory. The machine's sources, lists and pins stay as they are:
# adding the release system-wide would move other source packages the
# project takes (such as cpp-httplib) to that release's versions.
#
#   PLC_DEBIAN_MIRROR  the archive to fetch from (default http://deb.debian.org/debian)

# shellcheck source=scripts/cache-dir.sh
. "$(dirname "${BASH_SOURCE[0]}")/cache-dir.sh"

release_apt() {
  local release="$1" tool="$2"
  shift 2
  local dir
  dir="$(plc_cache_dir)/apt-$release"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  local entry="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]"
  entry+=" ${PLC_DEBIAN_MIRROR:-http://deb.debian.org/debian} $release main"
  if [ "$(cat "$dir/sources.list" 2>/dev/null)" != "$entry" ]; then
    printf '%s\n' "$entry" >"$dir/sources.list"
  fi
  local opts=(
    -o "Dir::Etc::SourceList=$dir/sources.list"
    -o "Dir::Etc::SourceParts=-"
    -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache=$dir/cache"
  )
  # As root apt hands its downloads to the user _apt, who cannot write into
  # a home directory's cache; it would fall back to root with a warning.
  if [ "$(id -u)" -eq 0 ]; then opts+=(-o "APT::Sandbox::User=root"); fi
  "$tool" "${opts[@]}" "$@"
}

# release_source_version RELEASE PACKAGE UPSTREAM prints the newest version of
# the release's source package PACKAGE whose upstream part is UPSTREAM (the
# Debian revision may move on with the release's updates), or fails.
release_source_version() {
  local found
  found=$(release_apt "$1" apt-cache showsrc "$2" 2>/dev/null | sed -n 's/^Version: //p' |
    grep -E "^([0-9]+:)?${3//./\\.}-[^-]+$" | sort -V | tail -n 1 || true)
  if [ -z "$found" ]; then
    echo "$1 has no source package $2 of version $3" >&2
    return 1
  fi
  printf '%s\n' "$found"
}
