#!/usr/bin/env bash
# Runs the programs of the Windows zip from where it is unpacked, under wine
# with a private prefix and X display (both removed at the end): the command
# line's --version and one real file, and the dialog, which must start and
# close when asked. Every wine step has a timeout.
#   bash scripts/check-windows-zip.sh dist/kinetrim-VERSION-windows.zip
set -euo pipefail
zip_file=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
xvfb_pid="" app_pid=""
export LANG=C.UTF-8 WINEPREFIX="$scratch/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    timeout 20 wineserver -k 2>/dev/null || true
    timeout 20 wineserver -w 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "check-windows-zip: FAILED: $*" >&2
    exit 1
}

(cd "$scratch" && cmake -E tar xf "$zip_file")
app="$scratch/kinetrim/kinetrim.exe" cli="$scratch/kinetrim/kinetrim-cli.exe"

# The display first: a prefix booted on it opens its first window at once.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 600); do
    display=$(tr -dc 0-9 <"$scratch/display")
    [ -n "$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=":$display"
mkdir -p "$WINEPREFIX"
wineserver -p
timeout 120 wineboot -i >/dev/null 2>&1 </dev/null || true
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

# The command line.
version=$(timeout 60 bash "$root/tests/support/wine_run.sh" "$cli" --version </dev/null | tr -d '\r') ||
    fail "kinetrim-cli.exe --version failed"
[[ "$version" =~ ^kinetrim-cli\ [0-9]+\.[0-9]+$ ]] || fail "kinetrim-cli.exe --version: $version"
cp "$root/examples/spinner.png" "$scratch/spinner.png"
line=$(cd "$scratch" && timeout 120 bash "$root/tests/support/wine_run.sh" "$cli" --max spinner.png </dev/null |
    tr -d '\r') || fail "kinetrim-cli.exe --max spinner.png failed: $line"
head -c 8 "$scratch/spinner.opt.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' ||
    fail "kinetrim-cli.exe wrote no PNG: $line"
echo "check-windows-zip: $version; $line"

# The dialog: it appears, and closes when asked.
wine "$app" >"$scratch/app.log" 2>&1 </dev/null &
app_pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kinetrim [0-9.]+$' | head -1) || true
[ -n "$window" ] || fail "the dialog did not appear"
xdotool windowfocus --sync "$window" key alt+F4
timeout 20 tail --pid="$app_pid" -f /dev/null || fail "the dialog did not close"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "kinetrim.exe exited with $status"
echo "check-windows-zip: kinetrim.exe started and closed"
