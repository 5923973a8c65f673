#!/usr/bin/env bash
# --max against the lossless peers on the corpus's real APNGs (a benchmark,
# not a test). Installs what it needs: the npm peers in bench/max/peers, and
# ffmpeg and advancecomp from Debian; builds kinetrim-cli and same_display.
#   bash bench/max/run.sh [--only TEXT] [--out FILE.md]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if ! command -v ffmpeg >/dev/null || ! command -v advdef >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq ffmpeg advancecomp >/dev/null
fi
(cd "$here/peers" && npm ci --no-audit --no-fund --loglevel=error)
# A build of its own, so that work in build/ does not change the programs
# while they are measured.
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${KINETRIM_JOBS:-$(nproc)}" --target kinetrim-cli same_display
node "$here/run.mjs" --build "$build" "$@"
