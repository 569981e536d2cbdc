#!/usr/bin/env bash
# Runs one Windows program under wine in the project's 32-bit prefix, quietly.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-plc32}"
exec wine "$@"
