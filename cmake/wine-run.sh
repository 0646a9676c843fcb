#!/bin/sh
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# Run a Windows program under Wine in the private prefix PREFIX, Wine's own
# messages silenced. The prefix is made once, under a lock, so that parallel
# checks never race to create it; they then share its one wineserver.
set -eu
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
# No desktop integration: menus and file associations stay out of $HOME. No
# debugger either: it would wait on a deliberately crashed child for ever,
# where Windows ends the process with the crash's code.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;winedbg.exe=d;mscoree=;mshtml=}"
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
            wine wineboot --init </dev/null >/dev/null 2>&1 9>&-
            wineserver -w
            touch "$WINEPREFIX/.tolvane-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# What a program starts in Wine's session (the wineserver, Wine's services, a
# desktop) inherits the program's output and may outlive it; a pipe kept open
# that way would make CTest wait on a finished check until it times out. So
# the program writes to files of its own, shown once it has ended.
out=$(mktemp "$WINEPREFIX.out.XXXXXX")
err=$(mktemp "$WINEPREFIX.err.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
# Now and then Wine fails to start a program at all under a full parallel
# run: it exits at once with an error status and nothing written. Every check
# program prints its banner first, so empty output means it never ran; such a
# start is tried again, twice at most.
attempt=1
while :; do
    status=0
    wine "$@" >"$out" 2>"$err" || status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -ge 3 ]; then
        break
    fi
    attempt=$((attempt + 1))
done
cat "$out"
cat "$err" >&2
exit "$status"
