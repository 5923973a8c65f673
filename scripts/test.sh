#!/usr/bin/env bash
# Sets everything up and runs every test: each stage in scripts/tests.d, in
# name order (native build, sanitizer build, Windows under wine, Qt, browser
# oracle, ...). Every stage runs even when an earlier one failed; the exit
# status is non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

export KINETRIM_JOBS="${KINETRIM_JOBS:-$(nproc)}"
# Each stage's output is also kept, so that a failure's own lines can be
# shown again at the end, where a reader of a long log looks first.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=()
for stage in scripts/tests.d/*.sh; do
  name=$(basename "$stage" .sh)
  echo "==== $name"
  start=$(date +%s)
  if bash "$stage" 2>&1 | tee "$logs/$name.log"; then
    echo "==== $name: passed ($(( $(date +%s) - start )) s)"
  else
    echo "==== $name: FAILED ($(( $(date +%s) - start )) s)"
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "==== $name failed; its last lines (build progress lines left out):"
    grep -v '^\[[0-9]*/[0-9]*\] ' "$logs/$name.log" | tail -n 60
  done
  echo "failed stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
