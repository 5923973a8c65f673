#!/usr/bin/env bash
# Builds the Python module and kinetrim-cli (in build-python, as the test
# stage does) and runs bench/library/run.py with them.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-python
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_TESTS=OFF -DKINETRIM_BUILD_PYTHON=ON \
    -DPython3_EXECUTABLE=/usr/bin/python3 -DKINETRIM_PYTHON_OUTPUT_DIR="$(pwd)/$build/python/kinetrim" >/dev/null
cmake --build "$build" -j "${KINETRIM_JOBS:-$(nproc)}" --target kinetrim_python kinetrim-cli
PYTHONPATH="$build/python" /usr/bin/python3 bench/library/run.py --cli "$build/cli/kinetrim-cli" "$@"
