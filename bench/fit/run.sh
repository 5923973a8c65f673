#!/usr/bin/env bash
# --fit on real files: every real APNG in the corpus and the converted GIF and
# WebP files, fitted to each target in a dry run (nothing is written). Each
# file and target is one run of the command line (-t 1), KINETRIM_JOBS of
# them at once, each stopped after FIT_SECONDS (default 900). Prints, per
# target, how many pass, then a table per target: sizes, the steps that ran,
# the worst frame's quality when colours were reduced, the verdict and the
# seconds. Measures; asserts nothing.
#   bench/fit/run.sh [build/cli/kinetrim-cli] [corpus folder] [target ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
cli=$(realpath "${1:-build/cli/kinetrim-cli}")
corpus=${2:-../shared/corpus}
shift $(($# > 2 ? 2 : $#))
jobs=${KINETRIM_JOBS:-4}
limit=${FIT_SECONDS:-900}
files=()
for f in "$corpus"/real/*.apng "$corpus"/anim/*.gif "$corpus"/anim/*.webp; do
    [ -f "$f" ] && files+=("$(realpath "$f")")
done
[ "${#files[@]}" -gt 0 ] || { echo "fit bench: no files under $corpus" >&2; exit 1; }
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    read -r -a targets <<<"$("$cli" --help | tr -d '\n' | sed -n 's/.*With --target NAME (\([^)]*\)).*/\1/p' | tr -d ' ' | tr ',' ' ')"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "fit bench: ${#files[@]} files x ${#targets[@]} targets, $jobs at once, $limit s each; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
start=$(date +%s)
# The longest files first, so that the runs end together.
for t in "${targets[@]}"; do
    i=0
    for f in "${files[@]}"; do
        printf '%s\t%s\t%s\t%s\n' "$(stat -c %s "$f")" "$t" "$i" "$f"
        i=$((i + 1))
    done
done | sort -rn | cut -f2- | while IFS=$'\t' read -r t i f; do
    printf '%s\0%s\0%s\0' "$t" "$i" "$f"
done | FIT_OUT=$out FIT_CLI=$cli FIT_LIMIT=$limit xargs -0 -n 3 -P "$jobs" sh -c '
    t=$1 i=$2 f=$3 out=$FIT_OUT cli=$FIT_CLI limit=$FIT_LIMIT
    s=$(date +%s.%N)
    timeout "$limit" "$cli" --target "$t" --fit --json -n -t 1 "$f" >"$out/$t.$i.json" 2>/dev/null
    rc=$?
    e=$(date +%s.%N)
    echo "$rc $(echo "$e - $s" | bc)" >"$out/$t.$i.rc"
' sh 2>/dev/null || true
echo "fit bench: $(($(date +%s) - start)) s in all; load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 - "$out" "$limit" "${#files[@]}" "${files[@]}" -- "${targets[@]}" <<'PY'
import json, os, sys
out, limit, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sys.argv[4:4 + n]
targets = sys.argv[4 + n + 1:]
summary, tables = [], []
for t in targets:
    rows = []
    for i, f in enumerate(files):
        rc, wall = open(os.path.join(out, f"{t}.{i}.rc")).read().split()
        rec = None
        for line in open(os.path.join(out, f"{t}.{i}.json")):
            if line.startswith("{"):
                rec = json.loads(line)
        rows.append((os.path.basename(f), int(rc), float(wall), rec))
    loaded = [r for r in rows if r[3] and (r[3]["status"] != "failed" or r[3].get("bytes_out") is not None)]
    timed_out = [r for r in rows if r[1] == 124]
    passed = [r for r in rows if r[3] and r[3].get("target", {}).get("passed")]
    counts = {}
    for r in passed:
        for s in {f["step"] for f in r[3].get("fit", [])}:
            counts[s] = counts.get(s, 0) + 1
    order = ["plays", "pad", "timing", "frames", "resize", "colours"]
    steps = ", ".join(f"{s} {counts[s]}" for s in order if s in counts)
    worst = [r[3]["quality_min"] for r in passed if r[3].get("lossy") == "mapped"]
    note = f"; worst frame {min(worst):.1f}" if worst else ""
    extra = f"; {len(timed_out)} stopped after {limit} s" if timed_out else ""
    summary.append(f"| {t} | {len(passed)} of {len(loaded) + len(timed_out)} | {steps}{note}{extra} |")
    table = [f"\n### {t}: {len(passed)} of {len(loaded) + len(timed_out)} loadable files pass\n",
             "| file | bytes in | bytes out | steps | worst frame | verdict | seconds |",
             "|---|---:|---:|---|---:|---|---:|"]
    for name, rc, wall, r in rows:
        if r is None:
            why = f"stopped after {limit} s" if rc == 124 else f"no record (exit {rc})"
            table.append(f"| {name} | – | – | – | – | {why} | {wall:.0f} |")
            continue
        if r.get("bytes_out") is None:
            table.append(f"| {name} | {r['bytes_in']} | – | – | – | failed: {r.get('reason')} | {wall:.1f} |")
            continue
        ran = ", ".join(f["step"] for f in r.get("fit", [])) or "–"
        q = r.get("quality_min") if r.get("lossy") == "mapped" else None
        q = f"{q:.1f}" if isinstance(q, (int, float)) else "exact"
        failed = [x for x in r["target"]["rules"] if not x["passed"]]
        verdict = "passes" if r["target"]["passed"] else "fails " + ", ".join(x["rule"] for x in failed)
        colours = [f["change"] for f in r.get("fit", []) if f["step"] == "colours"]
        if colours and not r["target"]["passed"]:
            verdict += f" ({colours[0]})"
        table.append(f"| {name} | {r['bytes_in']} | {r['bytes_out']} | {ran} | {q} | {verdict} | {wall:.0f} |")
    tables.append("\n".join(table))
print("| target | loadable files that pass | steps that ran in the passing files |")
print("|---|---|---|")
print("\n".join(summary))
print("\n".join(tables))
PY
