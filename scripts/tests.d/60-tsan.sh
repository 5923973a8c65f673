#!/usr/bin/env bash
# The parallel encoder under ThreadSanitizer: the pool, the candidates of a
# frame on several threads and the maximum-compression tasks; the dialog
# logic, whose job runs beside the dialog's thread; and calls of the C
# library on several threads at once. Only those suites are built; zlib,
# libdeflate and zopfli are not instrumented, which hides nothing that
# crosses threads outside the project's own code.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINETRIM_SANITIZE=thread -DKINETRIM_BUILD_TESTS=ON >/dev/null
cmake --build build-tsan -j "${KINETRIM_JOBS:-$(nproc)}" --target parallel_tests ui_logic_tests capi_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
KINETRIM_SANITIZED=1 KINETRIM_CORPUS="$(cd .. && pwd)/shared/corpus" build-tsan/tests/encoder/parallel_tests
KINETRIM_SANITIZED=1 build-tsan/tests/ui/ui_logic_tests
KINETRIM_SANITIZED=1 KINETRIM_CORPUS="$(cd .. && pwd)/shared/corpus" build-tsan/tests/capi/capi_tests \
    --gtest_filter='Library.Concurrent*:Library.SameBytes*'
