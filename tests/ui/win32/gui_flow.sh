#!/usr/bin/env bash
# Drives kinetrim.exe under wine with xdotool, and
# reads the dialog's state back with kinetrim-inspect.exe.
#   gui_flow.sh BUILD_DIR ARTIFACTS_DIR XDND_DROP
# XDND_DROP is the host program built from xdnd_drop.cpp.
# Needs an X server at DISPLAY (Xvfb), a ready wine prefix (WINEPREFIX, its
# wineserver running), xdotool and ImageMagick's import. Screenshots go to
# ARTIFACTS_DIR.
set -euo pipefail
build=$(cd "$1" && pwd)
artifacts=$2
xdnd_drop=$3
mkdir -p "$artifacts"
app="$build/ui/win32/kinetrim.exe"
inspector="$build/tests/ui/win32/kinetrim-inspect.exe"
corpus="$(cd "$(dirname "$0")/../../../.." && pwd)/shared/corpus"
[ -d "${KINETRIM_CORPUS:-}" ] && corpus=$KINETRIM_CORPUS

work=$(mktemp -d)
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

step() { echo "gui_flow: [${SECONDS} s] $*"; }
fail() {
    echo "gui_flow: FAILED: $*" >&2
    [ -n "${state:-}" ] && printf 'last dialog state:\n%s\n' "$state" >&2
    exit 1
}

[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set"
xdpyinfo >/dev/null 2>&1 || fail "no X server at $DISPLAY"

winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

state=""
inspect() { state=$(timeout 10 wine "$inspector" 2>/dev/null | tr -d '\r' || true); }
# expect_within SECONDS KEY=VALUE...: waits until every line given is in the
# state (exact lines). After Optimize, wait as long as a loaded machine may
# take for the job (KINETRIM_GUI_JOB_SECONDS); any other state comes within 20 s.
job_seconds=${KINETRIM_GUI_JOB_SECONDS:-240}
expect_within() {
    local deadline=$((SECONDS + $1)) line ok
    shift
    while :; do
        inspect
        ok=1
        for line in "$@"; do grep -qxF -- "$line" <<<"$state" || { ok=0; break; }; done
        [ "$ok" = 1 ] && return 0
        [ $SECONDS -ge $deadline ] && fail "expected: $*"
        sleep 0.1
    done
}
expect() { expect_within 20 "$@"; }
value() { sed -n "s/^$1=//p" <<<"$state" | head -1; }
dialog_window() { timeout 20 xdotool search --sync --onlyvisible --name '^Kinetrim 1\.2$' | head -1; }
click() {  # a control by id
    inspect
    local at
    at=$(value "centre.$1")
    [ -n "$at" ] || fail "no control $1"
    # shellcheck disable=SC2086
    xdotool mousemove $at click 1
}
start_app() {
    wine "${program:-$app}" "$@" >"$work/app.log" 2>&1 </dev/null &
    app_pid=$!
    window=$(dialog_window)
    [ -n "$window" ] || fail "the dialog did not appear"
}
close_app() {
    xdotool windowfocus --sync "$window" key alt+F4
    local status=0
    timeout 20 tail --pid="$app_pid" -f /dev/null || fail "the dialog did not close"
    wait "$app_pid" || status=$?
    app_pid=""
    [ "$status" = 0 ] || fail "kinetrim.exe exited with $status"
}

# ---- A real animation, started from the command line (a non-ASCII name) ----
step "start with a real animation"
input="$work/wälk.png"
# Without the corpus beside the checkout, the bundled example serves.
animation="$corpus/apng-suite/apngkit-spec-022.png"
[ -f "$animation" ] || animation="$(cd "$(dirname "$0")/../../.." && pwd)/examples/spinner.png"
cp "$animation" "$input"
start_app "$(winpath "$input")"
expect "input=$(winpath "$input")" "output=$(winpath "$work/wälk.opt.png")" optimize=1 focus=1007 \
    range=0..48 position=0 percent=
import -window "$window" "$artifacts/win32-start.png"

step "optimize"
xdotool windowfocus --sync "$window" key space  # presses the focused Optimize
expect_within "$job_seconds" percent=Done optimize=0
[ "$(value position)" = "$(value range | sed 's/^0\.\.//')" ] || fail "bar not full after Done"
head -c 8 "$work/wälk.opt.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || fail "no PNG written"
import -window "$window" "$artifacts/win32-done.png"

# The sizes under the bar, with the job's end.
deadline=$((SECONDS + 20))
until grep -q '^result=.* KB → .* %)$' <<<"$state"; do
    [ $SECONDS -ge $deadline ] && fail "no sizes under the bar"
    sleep 0.1
    inspect
done

step "type and clear"
# Typing in a box enables Optimize again and clears the texts; a typed input
# proposes its output name. (Typed paths are ASCII: xdotool's typing under
# wine loses other letters.)
cp "$input" "$work/typed.png"
click 1001
xdotool key End shift+Home BackSpace type --delay 5 "$(winpath "$work/typed.png")"
expect "input=$(winpath "$work/typed.png")" "output=$(winpath "$work/typed.opt.png")" optimize=1 percent= result=

step "the output may not be the input"
click 1002
xdotool key End shift+Home BackSpace type --delay 5 "$(winpath "$work/typed.png")"
expect "output=$(winpath "$work/typed.png")" optimize=1
click 1007
expect percent=Error "result=the output is the input file" optimize=1

step "replacing a file not chosen in the save dialog asks, No by default"
printf 'keep' >"$work/precious.txt"
click 1002
xdotool key End shift+Home BackSpace type --delay 5 "$(winpath "$work/precious.txt")"
expect "output=$(winpath "$work/precious.txt")" optimize=1
click 1007
expect window=Kinetrim
question=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kinetrim$' | head -1)
[ -n "$question" ] || fail "no question before replacing"
xdotool windowfocus --sync "$question" key Return
expect optimize=1 percent=
grep -q '^window=' <<<"$state" && fail "the question is still open"
[ "$(cat "$work/precious.txt")" = keep ] || fail "replaced although the answer was No"

step "clear"
click 1001
xdotool key End type x
expect "input=$(winpath "$work/typed.png")x" optimize=1 percent=
xdotool key shift+Home BackSpace
expect input= optimize=0

step "escape"
# Escape does not close the dialog.
xdotool windowfocus --sync "$window" key Escape
sleep 0.5
expect dialog=found

step "open dialog"
# The open dialog: a chosen file fills both boxes and focuses Optimize.
cp "$input" "$work/plain.png"
click 1003
picker=$(timeout 20 xdotool search --sync --onlyvisible --name '^Animated PNG Input$' | head -1)
[ -n "$picker" ] || fail "the open dialog did not appear"
# Its file types: every animation, .png and .apng files, then any file.
expect "window=Animated PNG Input" "filter.0=Animations (*.png;*.apng;*.gif;*.webp)" \
    "filter.1=Animated PNG Files (*.png;*.apng)" "filter.2=All Files (*.*)"
grep -q '^filter\.3=' <<<"$state" && fail "more file types than expected"
xdotool windowfocus --sync "$picker" type --delay 20 "$(winpath "$work/plain.png")"
xdotool key Return
expect "input=$(winpath "$work/plain.png")" "output=$(winpath "$work/plain.opt.png")" optimize=1 focus=1007
step "drop"
# Dropped files: the first one is used, whatever its length.
long_name="$work/$(printf 'dropped-folder-%02d-xxxxxxxxxx/' $(seq 1 10))dröpped.png"
mkdir -p "$(dirname "$long_name")"
cp "$input" "$long_name"
[ "${#long_name}" -gt 260 ] || fail "the dropped path is too short"
xdotool windowfocus --sync "$window"
inspect
# shellcheck disable=SC2046
timeout 30 "$xdnd_drop" "$window" $(value centre.1002) "$long_name" "$work/plain.png" || fail "the drop was refused"
expect "input=$(winpath "$long_name")" "output=$(winpath "${long_name%.png}.opt.png")" optimize=1 focus=1007

step "close"
close_app

# ---- A path beyond 260 characters and a progress range beyond 16 bits ------
step "start with a long path to 1400 frames"
deep="$work/$(printf 'folder-%03d/' $(seq 1 30))"
mkdir -p "$deep"
/usr/bin/python3 "$(dirname "$0")/many_frames.py" "$deep/many.png" 1400
[ "${#deep}" -gt 260 ] || fail "the test path is too short"
start_app "$(winpath "$deep/many.png")"
expect "input=$(winpath "$deep/many.png")" "output=$(winpath "$deep/many.opt.png")" focus=1007
xdotool windowfocus --sync "$window" key space
expect_within "$job_seconds" percent=Done
maximum=$(value range | sed 's/^0\.\.//')
[ "$maximum" -gt 65535 ] || fail "progress range $maximum, expected more than 65535"
[ "$(value position)" = "$maximum" ] || fail "bar not full after Done"
[ -s "$deep/many.opt.png" ] || fail "no output at the long path"
close_app

# ---- The streaming path, the dialog answering during the work --------------
# The test build streams every job and slows its reports a little; the
# decoding ahead reports from a thread of its own.
step "start the streaming build with 600 frames"
/usr/bin/python3 "$(dirname "$0")/many_frames.py" "$work/streamed.png" 600
program="$build/tests/ui/win32/kinetrim-streaming.exe" start_app "$(winpath "$work/streamed.png")"
expect "input=$(winpath "$work/streamed.png")" focus=1007 optimize=1
xdotool windowfocus --sync "$window" key space
# A percentage between the ends, read through the dialog's own messages
# while the job runs: the reports arrive and the dialog answers.
midway=""
deadline=$((SECONDS + job_seconds))
while [ $SECONDS -lt $deadline ]; do
    inspect
    percent=$(value percent)
    case "$percent" in
        "0 %" | "100 %" | "") ;;
        *" %") midway=$percent; break ;;
        Done) fail "the job ended before the dialog showed a percentage" ;;
    esac
    sleep 0.05
done
[ -n "$midway" ] || fail "no percentage shown while the streamed job ran"
step "seen $midway during the work"
grep -qxF optimize=0 <<<"$state" || fail "Optimize enabled during the job"
expect_within "$job_seconds" percent=Done optimize=0
[ "$(value position)" = "$(value range | sed 's/^0\.\.//')" ] || fail "bar not full after Done"
head -c 8 "$work/streamed.opt.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || fail "no PNG written"
close_app

# Closed during the work, the window goes and the job is cancelled: it
# writes nothing (had it run to its end, the output would be there).
step "close the dialog while the streamed job runs"
cp "$work/streamed.png" "$work/cancelled.png"
program="$build/tests/ui/win32/kinetrim-streaming.exe" start_app "$(winpath "$work/cancelled.png")"
expect "input=$(winpath "$work/cancelled.png")" focus=1007 optimize=1
xdotool windowfocus --sync "$window" key space
expect_within "$job_seconds" optimize=0
close_app
left=$(cd "$work" && ls cancelled* | tr '\n' ' ')
[ "$left" = "cancelled.png " ] || fail "closing during the job left: $left"

# ---- An input that is no PNG -------------------------------------------------
step "start with a file that is no PNG"
printf 'not a png' >"$work/notes.txt"
start_app "$(winpath "$work/notes.txt")" "ignored second argument"
expect "input=$(winpath "$work/notes.txt")" focus=1007 optimize=1
xdotool windowfocus --sync "$window" key space
expect "text=Error while loading Input file" optimize=0
step "the warning is shown"
box=$(timeout 20 xdotool search --sync --onlyvisible --name "^$(value window)\$" | head -1)
import -window root -crop 1280x800+0+0 "$artifacts/win32-warning.png"
step "dismiss the warning"
xdotool windowfocus --sync "$box" key Return
expect percent= position=0 optimize=0
grep -q '^window=' <<<"$state" && fail "the warning is still open"
[ ! -e "$work/notes.opt.png" ] || fail "an output was written for a failed load"
close_app

echo "gui_flow: passed"
