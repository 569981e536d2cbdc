#!/usr/bin/env bash
# Runs one Windows program under wine in the project's 32-bit prefix, quietly.
# shellcheck source=scripts/wine-env.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
exec wine "$@"
