#!/usr/bin/env bash
# The Windows test runner: runs a cross-built program under wine, as ctest's
# emulator, and passes its output and exit status on.
#   wine_run.sh PROGRAM.exe [ARGS...]
# A wine process can end at start-up, before the program runs, with no
# output at all (seen under heavy load). Such a run, and only such a run, is
# repeated, at most twice; each repeat is said on standard error and noted in
# $KINETRIM_WINE_REPEATS when that names a file. A run that wrote anything
# is never repeated, whatever its status.
set -uo pipefail
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
    start=$(date +%s.%N)
    wine "$@" >"$out" 2>"$err"
    status=$?
    if [ "$status" = 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" = 3 ]; then break; fi
    seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    note="wine_run: $(basename "$1") ${*:2}: exit $status after $seconds s with no output; repeated ($attempt of 2)"
    echo "$note" >&2
    [ -n "${KINETRIM_WINE_REPEATS:-}" ] && echo "$note" >>"$KINETRIM_WINE_REPEATS"
done
cat "$out"
cat "$err" >&2
exit "$status"
