#!/usr/bin/env bash
# Windows: cross-builds everything with mingw-w64, checks kinetrim.exe's
# imports and resources, runs the unit tests under wine, compares
# kinetrim-cli.exe with the Linux command line, and drives the dialog under
# Xvfb + wine. Uses a private wine prefix and X display, both
# removed at the end; every wine step has a timeout.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${KINETRIM_JOBS:-$(nproc)}

# The tests run through wine_run.sh, which repeats a wine process that ended
# with no output at all (and reports it).
# giflib, libwebp, libdeflate and zopfli from Debian's source packages, built once.
bash scripts/mingw-animation-libs.sh build-win-deps/prefix
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_TESTS=ON -DKINETRIM_WITH_ANIMATION_LIBS=ON \
    -DKINETRIM_WITH_MAX=ON -DKINETRIM_BUILD_CLI=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tests/support/wine_run.sh" >/dev/null
cmake --build build-win -j "$jobs"
bash tests/ui/win32/check_exe.sh build-win/ui/win32/kinetrim.exe
bash tests/ui/win32/check_exe.sh build-win/cli/kinetrim-cli.exe --imports-only
# The Linux command line that kinetrim-cli.exe is compared with: the native
# stage's build (configured as 10-native configures it), only that program.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_TESTS=ON -DKINETRIM_BUILD_QT=ON \
    -DKINETRIM_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs" --target kinetrim-cli >/dev/null

scratch=$(mktemp -d)
xvfb_pid="" hold_pid=""
export LANG=C.UTF-8  # wine turns the arguments into UTF-16 by the locale
export WINEPREFIX="$scratch/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    # Only what this stage started: its prefix's processes and wineserver, its Xvfb.
    [ -n "$hold_pid" ] && kill "$hold_pid" 2>/dev/null || true
    timeout 20 wineserver -k 2>/dev/null || true
    timeout 20 wineserver -w 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# The install: the program with its licence and those of what is linked into it.
cmake --install build-win --prefix "$scratch/install" >/dev/null
for f in kinetrim.exe kinetrim-cli.exe LICENSE.txt third_party_licenses/README.txt third_party_licenses/zlib.txt \
         third_party_licenses/gcc-runtime.txt third_party_licenses/GPL-3.txt third_party_licenses/mingw-w64-runtime.txt third_party_licenses/stb.txt \
         third_party_licenses/giflib.txt third_party_licenses/libwebp.txt third_party_licenses/libdeflate.txt \
         third_party_licenses/zopfli.txt; do
    [ -s "$scratch/install/$f" ] || { echo "30-windows: the install lacks $f" >&2; exit 1; }
done

# The display first: a prefix booted on it opens its first window at once
# (booted without one, the first window waits about ten seconds).
# Xvfb picks a free display itself and names it once it is listening: a
# number chosen beforehand can be taken by a stage started at the same time
# (or in another root, whose /tmp does not show it), and the flow would then
# drive that stage's dialog.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 600); do
    display=$(tr -dc 0-9 <"$scratch/display")
    [ -n "$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$display" ] || { echo "30-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# A quiet prefix: the wineserver kept alive so that wine's services do not
# hold ctest's pipes, and no crash dialog that would wait for a click.
mkdir -p "$WINEPREFIX"
wineserver -p
timeout 120 wineboot -i >/dev/null 2>&1 </dev/null
timeout 30 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
timeout 30 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
    /d false /f >/dev/null 2>&1
# Debian's wine does not find its own fonts (MS Sans Serif among them) elsewhere.
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

# A window kept open for the whole stage holds wine's desktop process, which
# otherwise stops between programs and makes the next dialog wait for it.
wine build-win/tests/ui/win32/kinetrim-inspect.exe --hold >/dev/null 2>&1 </dev/null &
hold_pid=$!
# wineboot returns before wine's services are up: one program run to its end
# beside the hold window lets them settle before the tests start many at once.
timeout 60 wine build-win/tests/ui/win32/kinetrim-inspect.exe >/dev/null 2>&1 </dev/null || true

# Fewer wine processes at once than the build used: each one costs the single
# wineserver, and under load start-up is where wine is weakest.
wine_jobs=$(( jobs > 6 ? 6 : jobs ))
export KINETRIM_WINE_REPEATS="$scratch/repeats.txt"
status=0
# The --max suites take minutes under wine; their encoders are the Linux
# build's code, and windows_cli.sh compares --max output with Linux's.
ctest --test-dir build-win -j "$wine_jobs" --timeout 120 --output-on-failure -E '^MaxCompression\.' </dev/null ||
    status=$?
if [ -s "$KINETRIM_WINE_REPEATS" ]; then
    echo "30-windows: wine processes that ended with no output and were run again:"
    cat "$KINETRIM_WINE_REPEATS"
fi
[ "$status" = 0 ] || exit "$status"

timeout 600 bash tests/cli/windows_cli.sh build-win/cli/kinetrim-cli.exe build/cli/kinetrim-cli

c++ -std=c++20 -O2 tests/ui/win32/xdnd_drop.cpp -lX11 -o "$scratch/xdnd-drop"
timeout 900 bash tests/ui/win32/gui_flow.sh build-win "$root/artifacts" "$scratch/xdnd-drop"
