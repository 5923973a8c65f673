#!/usr/bin/env bash
# kinetrim-cli.exe under wine beside the Linux kinetrim-cli: the same bytes
# for the same files (an APNG, one with --max, a GIF, a file whose name is
# not ASCII), the same messages and exit statuses for a missing file and a
# mistyped option, NUL as the discard, Ctrl+C during a run, and a -r walk
# that does not go through a link to a folder.
#   windows_cli.sh CLI.exe LINUX_CLI
# Needs a ready wine prefix (WINEPREFIX, its wineserver running). Every wine
# run is bounded (tests/support/wine_run.sh, under timeout).
set -euo pipefail
exe=$(realpath "$1")
linux=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../support/wine_run.sh"
corpus="$(cd "$here/../../.." && pwd)/shared/corpus"
[ -d "${KINETRIM_CORPUS:-}" ] && corpus=$KINETRIM_CORPUS

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "windows_cli: FAILED: $*" >&2
    exit 1
}
# win ARGS...: the exe in $work, its output in win.out/win.err (line ends as
# on Linux), its exit status in $win_status.
win() {
    win_status=0
    (cd "$work" && timeout 120 bash "$wine_run" "$exe" "$@" >win.out 2>win.err) || win_status=$?
    sed -i 's/\r$//' "$work/win.out" "$work/win.err"
}
lin() {
    lin_status=0
    (cd "$work" && timeout 120 "$linux" "$@" >lin.out 2>lin.err) || lin_status=$?
}
same_run() {  # both programs, the same arguments: the same status and text
    win "$@"
    lin "$@"
    [ "$win_status" = "$lin_status" ] || fail "$*: exit $win_status under wine, $lin_status on Linux"
    cmp -s "$work/win.out" "$work/lin.out" || fail "$*: standard output differs: $(diff "$work/win.out" "$work/lin.out")"
    cmp -s "$work/win.err" "$work/lin.err" || fail "$*: standard error differs: $(diff "$work/win.err" "$work/lin.err")"
}

same_run --version
same_run missing.png
[ "$win_status" = 1 ] || fail "a missing file: exit $win_status"
grep -q "no such file" "$work/win.err" || fail "a missing file: $(cat "$work/win.err")"
same_run --verison a.png
[ "$win_status" = 2 ] || fail "a mistyped option: exit $win_status"
grep -q "did you mean --version" "$work/win.err" || fail "a mistyped option: $(cat "$work/win.err")"

if [ ! -d "$corpus/real" ]; then
    echo "windows_cli: no corpus at $corpus; the byte comparisons are not run"
    exit 0
fi
# Each file by both programs, with the same options: the same bytes.
same_bytes() {  # INPUT NAME [OPTIONS...]
    local input=$1 name=$2
    shift 2
    cp "$input" "$work/$name"
    win "$name" -o "w-$name.png" "$@"
    [ "$win_status" = 0 ] || fail "$name $*: exit $win_status: $(cat "$work/win.err")"
    lin "$name" -o "l-$name.png" "$@"
    [ "$lin_status" = 0 ] || fail "$name $* on Linux: exit $lin_status: $(cat "$work/lin.err")"
    cmp -s "$work/w-$name.png" "$work/l-$name.png" || fail "$name $*: the outputs differ"
    echo "windows_cli: $name $*: $(stat -c %s "$work/w-$name.png") bytes, as on Linux"
}
same_bytes "$corpus/real/apngkit-over_background.apng" over.apng
same_bytes "$corpus/real/apngkit-over_previous.apng" previous.apng --max
same_bytes "$corpus/anim/lokesh-lightbox2--loading.gif" loading.gif
same_bytes "$corpus/real/pillow-iss634.apng" "名前 ü.apng"
# Beside the input under its derived name, also when that is not ASCII.
win "名前 ü.apng"
[ "$win_status" = 0 ] && cmp -s "$work/名前 ü.opt.png" "$work/l-名前 ü.apng.png" ||
    fail "名前 ü.apng beside itself: exit $win_status: $(cat "$work/win.err")"

# NUL is the discard, as /dev/null is on Linux: made and checked, not written.
win over.apng -o NUL --verify
[ "$win_status" = 0 ] || fail "-o NUL: exit $win_status: $(cat "$work/win.err")"
[ ! -e "$work/NUL" ] && ! ls "$work" | grep -qi '^nul' || fail "-o NUL wrote a file"

# Ctrl+C (wine passes SIGINT on as the console's Ctrl+C): the finished
# file's line and the summary, status 130, no temporary file left.
cp "$corpus/real/teamclouday-Record--demo.apng" "$work/long.apng"
(cd "$work" && exec wine "$exe" -j 1 --max over.apng long.apng >ctrl-c.out 2>ctrl-c.err </dev/null) &
run=$!
for _ in $(seq 600); do
    ls "$work"/long.opt.png.kt*.tmp >/dev/null 2>&1 && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
kill -INT "$run" 2>/dev/null || true
status=0
timeout 60 tail --pid="$run" -f /dev/null || { kill -KILL "$run"; fail "Ctrl+C did not end the run"; }
wait "$run" || status=$?
sed -i 's/\r$//' "$work/ctrl-c.out"
[ "$status" = 130 ] || fail "Ctrl+C: exit $status: $(cat "$work/ctrl-c.out" "$work/ctrl-c.err")"
grep -q '^over.apng -> over.opt.png: .* Done$' "$work/ctrl-c.out" &&
    grep -q '^interrupted after 1 of 2 files: 1 done, 0 failed' "$work/ctrl-c.out" ||
    fail "Ctrl+C printed: $(cat "$work/ctrl-c.out" "$work/ctrl-c.err")"
left=$(cd "$work" && ls long* | tr '\n' ' ')
[ "$left" = "long.apng " ] || fail "Ctrl+C left: $left"

# A tree with a link to a folder outside it: the walk does not follow it.
mkdir -p "$work/tree/sub" "$work/outside"
cp "$corpus/real/apngkit-over_none.apng" "$work/tree/sub/a.png"
cp "$corpus/real/apngkit-over_background.apng" "$work/outside/private.png"
ln -s ../outside "$work/tree/sub/link"
win -r tree --dir out
[ "$win_status" = 0 ] || fail "-r tree: exit $win_status: $(cat "$work/win.err")"
found=$(cd "$work/out" && find . -type f | sort | tr '\n' ' ')
[ "$found" = "./sub/a.png " ] || fail "-r tree wrote: $found"
echo "windows_cli: passed"
