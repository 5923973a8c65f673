#!/usr/bin/env bash
# The Python module as users install it: `pip install ./python` offline into
# a fresh virtual environment (one that sees Debian's packages, and one that
# sees none), then pytest over the module and the Dask example, with the
# command line of the same build to compare with. Every test must run: a
# skip or "no tests" fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
python=/usr/bin/python3  # Debian's, whose site has pybind11, pytest and Dask
build="$root/build-python"
jobs="${KINETRIM_JOBS:-$(nproc)}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_TESTS=OFF -DKINETRIM_BUILD_PYTHON=ON \
    -DPython3_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j "$jobs" --target kinetrim-cli

# Both installs build the module in the same CMake build as the command
# line above; neither may reach the network.
export KINETRIM_CMAKE_BUILD_DIR="$build" KINETRIM_JOBS="$jobs" PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
rm -rf "$build/venv" "$build/venv-bare"
"$python" -m venv "$build/venv-bare"
"$build/venv-bare/bin/pip" install -q ./python
(cd "$build" && venv-bare/bin/python -c "import kinetrim, sys; sys.exit(kinetrim.optimize(open('$root/examples/spinner.png', 'rb').read()).saved <= 0)")
"$python" -m venv --system-site-packages "$build/venv"
"$build/venv/bin/pip" install -q --no-build-isolation ./python
rm -rf python/build python/*.egg-info

# From outside the source tree, so that `import kinetrim` finds the install.
cd "$build"
KINETRIM_CLI="$build/cli/kinetrim-cli" KINETRIM_CORPUS="$(cd "$root/.." && pwd)/shared/corpus" \
    venv/bin/python -m pytest -q -p no:cacheprovider -rs --junitxml="$build/pytest.xml" "$root/python/tests"
venv/bin/python - "$build/pytest.xml" <<'EOF'
import sys
import xml.etree.ElementTree as ET

suite = ET.parse(sys.argv[1]).getroot()
suite = suite if suite.tag == "testsuite" else suite.find("testsuite")
tests, skipped = int(suite.get("tests", 0)), int(suite.get("skipped", 0))
print(f"library: {tests} tests, {skipped} skipped")
sys.exit(0 if tests >= 20 and skipped == 0 else 1)
EOF
