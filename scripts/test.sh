#!/usr/bin/env bash
# Sets everything up and runs every test: each stage in scripts/tests.d, in
# name order (native build, sanitizer build, Windows under wine, Qt, browser
# oracle, ...). Every stage runs even when an earlier one failed; the exit
# status is non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

export KINETRIM_JOBS="${KINETRIM_JOBS:-$(nproc)}"
failed=()
for stage in scripts/tests.d/*.sh; do
  name=$(basename "$stage" .sh)
  echo "==== $name"
  start=$(date +%s)
  if bash "$stage"; then
    echo "==== $name: passed ($(( $(date +%s) - start )) s)"
  else
    echo "==== $name: FAILED ($(( $(date +%s) - start )) s)"
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
