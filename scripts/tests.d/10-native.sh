#!/usr/bin/env bash
# Release build of everything on Linux and its unit and end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_TESTS=ON -DKINETRIM_BUILD_QT=ON -DKINETRIM_BUILD_BENCH=ON >/dev/null
cmake --build build -j "${KINETRIM_JOBS:-$(nproc)}"
ctest --test-dir build -j "${KINETRIM_JOBS:-$(nproc)}" --output-on-failure
