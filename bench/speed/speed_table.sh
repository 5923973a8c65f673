#!/usr/bin/env bash
# The 1-thread against all-threads table of the large real files, the median
# of three runs of speed_bench (each measurement in a process of its own,
# the whole job from the load to the last byte), with the load average
# before and after. Run on a quiet machine:
#   bash bench/speed/speed_table.sh [BUILD_DIR] [-t N]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
bench="$build/bench/speed/speed_bench"
corpus=${KINETRIM_CORPUS:-../shared/corpus}
files=()
for name in teamclouday-Record--demo gifnksm-rust-template--demo yairEO-knobs--demo1 \
    nxoim-notCupertinoSpring--output EriksRemess-bbcat--test kalin-p-tree-jumper--demo \
    openscript-ch-react-dsv-import--demo; do
  files+=("$corpus/real/$name.apng")
done
out=$(mktemp -d)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in 1 2 3; do "$bench" --no-max "$@" "${files[@]}" > "$out/run$run.txt" || true; done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
head -1 "$out/run1.txt"
python3 - "$out"/run*.txt <<'PY'
import statistics, sys
runs = {}
same = True
for path in sys.argv[1:]:
    for line in open(path):
        if 'DIFFERENT BYTES' in line or 'OUTPUTS DIFFER' in line:
            same = False
        if not line.startswith('real/'):
            continue
        name = line.split()[0]
        one, many = (float(x) for x in line.split('|')[1].split()[:2])
        runs.setdefault(name, []).append((one, many))
print(f"{'file':44} {'1t s':>7} {'Nt s':>7} {'x':>6}   (median of {len(sys.argv) - 1}; each run's x)")
for name, r in runs.items():
    one = statistics.median(a for a, _ in r)
    many = statistics.median(b for _, b in r)
    each = ' '.join(f'{a / b:.1f}' for a, b in r)
    print(f'{name:44} {one:7.2f} {many:7.2f} {one / many:6.1f}   {each}')
print('one thread and all threads wrote ' + ('the same bytes' if same else 'DIFFERENT BYTES'))
PY
rm -rf "$out"
