#!/usr/bin/env bash
# A short fuzzing run: each libFuzzer target in tests/fuzz for a minute
# (KINETRIM_FUZZ_SECONDS), under AddressSanitizer and UndefinedBehaviorSanitizer,
# starting from the corpus's small files. Any finding (crash, trap, leak,
# hang, sanitizer report) fails the stage and leaves its input in
# artifacts/fuzz/. Skipped when clang is not installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${KINETRIM_JOBS:-$(nproc)}
seconds=${KINETRIM_FUZZ_SECONDS:-60}
if ! command -v clang++ >/dev/null 2>&1; then
    echo "70-fuzz: skipped (no clang++)"
    exit 0
fi
corpus="$(cd .. && pwd)/shared/corpus"
[ -d "${KINETRIM_CORPUS:-}" ] && corpus=$KINETRIM_CORPUS
seeds=()
for d in apng-suite pngsuite; do [ -d "$corpus/$d" ] && seeds+=("$corpus/$d"); done
# GIF and WebP seeds, small enough for the fuzz limits (tests/fuzz/make_anim_seeds.py).
seeds+=("$root/tests/fuzz/anim-seeds")
[ "${#seeds[@]}" -gt 1 ] || echo "70-fuzz: no corpus at $corpus; starting from nothing" >&2

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINETRIM_BUILD_TESTS=ON \
    -DKINETRIM_BUILD_FUZZ=ON -DKINETRIM_SANITIZE=address,undefined >/dev/null
targets=(reader_fuzz encoder_fuzz cli_paths_fuzz)
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$root/artifacts/fuzz"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets run side by side, each on one core; new inputs go to a scratch
# folder, the seeds are only read.
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$scratch/$t"
    build-fuzz/tests/fuzz/$t -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -print_final_stats=1 \
        -artifact_prefix="$root/artifacts/fuzz/$t-" "$scratch/$t" "${seeds[@]}" >"$scratch/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$t.log")
        echo "70-fuzz: $t: no finding in ${seconds} s (${runs:-?} inputs)"
    else
        echo "70-fuzz: $t: FINDING (input kept in artifacts/fuzz/):" >&2
        tail -n 60 "$scratch/$t.log" >&2
        status=1
    fi
done
exit $status
