#!/usr/bin/env bash
# Sets up, builds the command line and optimizes the bundled example
# animation (or the files given, with any kinetrim-cli options), printing the
# size report. Each output is written beside its input as NAME.opt.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" --minimal
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --target kinetrim-cli -j "$(nproc)" >/dev/null
if [ "$#" -eq 0 ]; then
  set -- "$root/examples/spinner.png"
fi
exec "$root/build/cli/kinetrim-cli" "$@"
