#!/usr/bin/env bash
# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# Qt dialog among them.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINETRIM_SANITIZE=address,undefined -DKINETRIM_BUILD_TESTS=ON \
    -DKINETRIM_BUILD_QT=ON >/dev/null
cmake --build build-asan -j "${KINETRIM_JOBS:-$(nproc)}"
# allocator_may_return_null: a size no allocation can meet must come back as a
# failed allocation, which the code reports, not end the test.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
KINETRIM_SANITIZED=1 ctest --test-dir build-asan -j "${KINETRIM_JOBS:-$(nproc)}" --output-on-failure
