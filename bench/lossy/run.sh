#!/usr/bin/env bash
# Lossy output against the palette tools a user would reach for (a
# benchmark, not a test): every output measured by an independent metric,
# ffmpeg's ssim filter on ffmpeg's decoding of the frames as shown, worst
# frame. Installs what it needs from Debian (ffmpeg, python3-numpy,
# python3-pil, nodejs) and npm (upng-js), and builds kinetrim-cli in a build of its own.
#   bash bench/lossy/run.sh [--only TEXT] [--out FILE.md] [--budget]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if ! command -v ffmpeg >/dev/null || ! /usr/bin/python3 -c "import numpy, PIL" 2>/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq ffmpeg python3-numpy python3-pil >/dev/null
fi
# upng-js, the npm peer, at the version the lock file names.
if ! command -v node >/dev/null; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq nodejs npm >/dev/null
fi
[ -d "$here/node_modules/upng-js" ] || (cd "$here" && npm ci --silent --no-audit --no-fund)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${KINETRIM_JOBS:-$(nproc)}" --target kinetrim-cli
/usr/bin/python3 "$here/measure.py" --cli "$build/cli/kinetrim-cli" "$@"
