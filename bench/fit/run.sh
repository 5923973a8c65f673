#!/usr/bin/env bash
# --fit on real files: every real APNG in the corpus and the converted GIF and
# WebP files, fitted to each target in a dry run (nothing is written). Prints,
# per target, how many pass and, per file, the size, the steps that ran and
# the worst frame's quality when colours were reduced. Measures; asserts
# nothing.
#   bench/fit/run.sh [build/cli/kinetrim-cli] [corpus folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
cli=${1:-build/cli/kinetrim-cli}
corpus=${2:-../shared/corpus}
jobs=${KINETRIM_JOBS:-4}
files=()
for f in "$corpus"/real/*.apng "$corpus"/anim/*.gif "$corpus"/anim/*.webp; do
    [ -f "$f" ] && files+=("$f")
done
[ "${#files[@]}" -gt 0 ] || { echo "fit bench: no files under $corpus" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
targets=$("$cli" --help | tr -d '\n' | sed -n 's/.*With --target NAME (\([^)]*\)).*/\1/p' | tr -d ' ' | tr ',' ' ')
for t in $targets; do
    "$cli" --target "$t" --fit --json -n -j "$jobs" -t 1 "${files[@]}" >"$out/$t.json" 2>/dev/null || true
done
python3 - "$out" $targets <<'PY'
import json, os, sys
out, targets = sys.argv[1], sys.argv[2:]
for t in targets:
    rows = [json.loads(line) for line in open(os.path.join(out, t + ".json")) if line.startswith("{")]
    loaded = [r for r in rows if r["status"] != "failed" or r.get("bytes_out") is not None]
    passed = [r for r in rows if r.get("target", {}).get("passed")]
    print(f"\n{t}: {len(passed)} of {len(loaded)} loadable files pass ({len(rows)} given)")
    for r in rows:
        name = os.path.basename(r["input"])
        if r.get("bytes_out") is None:
            print(f"  {name}: {r['status']}: {r.get('reason')}")
            continue
        steps = [f["step"] for f in r.get("fit", [])]
        failed = [x["rule"] for x in r.get("target", {}).get("rules", []) if not x["passed"]]
        quality = r.get("quality_min") if r.get("lossy") == "mapped" else None
        q = f", worst frame {quality:.1f}" if isinstance(quality, (int, float)) else ""
        verdict = "passes" if r["target"]["passed"] else "fails " + ",".join(failed)
        print(f"  {name}: {r['bytes_in']} -> {r['bytes_out']} bytes; {verdict}; steps {','.join(steps) or '-'}{q}")
        for f in r.get("fit", []):
            print(f"      {f['step']}: {f['change']}")
PY
