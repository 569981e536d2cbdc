# shellcheck shell=bash
# The project's wine environment, read by scripts/setup.sh (which creates the
# prefix) and scripts/wine-run.sh (which runs the Windows programs in it): a
# 32-bit prefix of the project's own, so the tests never touch a user's
# ~/.wine, and no wine debug output unless WINEDEBUG asks for it.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win32
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-plc32}"
