#!/usr/bin/env bash
# --max against the lossless peers on the corpus's real APNGs and on
# variants of them (cropped, scaled by one half, at half the frame rate, on
# another background), in two tables (a benchmark, not a test). Installs
# what it needs: the npm peers in bench/max/peers, and ffmpeg and
# advancecomp from Debian; builds kinetrim-cli, same_display and variants.
# The variants are made once, into build-bench/variants.
#   bash bench/max/run.sh [--no-variants] [--only TEXT] [--out FILE.md]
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
cmake --build "$build" -j "${KINETRIM_JOBS:-$(nproc)}" --target kinetrim-cli same_display variants
variants=(--variants "$build/variants")
if [ "${1:-}" = "--no-variants" ]; then
  variants=()
  shift
else
  corpus="${KINETRIM_CORPUS:-$root/../shared/corpus}"
  [ -d "$corpus" ] || corpus=/work/shared/corpus
  # The loadable real files; the one whose canvas no reader takes is left out.
  "$build/bench/max/variants" "$build/variants" "$corpus"/real/*.apng || true
fi
node "$here/run.mjs" --build "$build" "${variants[@]}" "$@"
