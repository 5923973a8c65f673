#!/usr/bin/env bash
# Headless Chromium as the oracle: what our reader composes and what the
# optimizer writes must show the frames Chromium shows (tests/browser).
# Reuses the release build of the native stage, building only what it needs.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs="${KINETRIM_JOBS:-$(nproc)}"

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets=(dump_frames encode_file)
if cmake --build build --target help | grep -q '^kinetrim-cli:'; then targets+=(kinetrim-cli); fi
cmake --build build -j "$jobs" --target "${targets[@]}"

cd tests/browser
# playwright-core drives the system's Chromium; it never downloads a browser.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
node --test test/
pages=$(( jobs < 4 ? jobs : 4 ))
node oracle.mjs --build ../../build --jobs "$pages"
