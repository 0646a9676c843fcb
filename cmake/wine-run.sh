#!/bin/sh
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# Run a Windows program under Wine in the private prefix PREFIX, Wine's own
# messages silenced. The prefix is made once, under a lock, so that parallel
# checks never race to create it; they then share its one wineserver.
set -eu
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
# No desktop integration: menus and file associations stay out of $HOME.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=;mshtml=}"
if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
            wine wineboot --init >/dev/null 2>&1
            wineserver -w
            touch "$WINEPREFIX/.tolvane-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
