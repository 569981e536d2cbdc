#!/usr/bin/env bash
# Sourced by the scripts that take code from Debian's source packages:
# ensure_deb_src adds a deb-src entry for the archive the binary packages come
# from, when the machine has none, since apt-get source needs one.

ensure_deb_src() {
  local sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  if grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo_cmd tee /etc/apt/sources.list.d/velmora-deb-src.sources >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo_cmd tee /etc/apt/sources.list.d/velmora-deb-src.list >/dev/null
  fi
  $sudo_cmd apt-get update -qq
}
