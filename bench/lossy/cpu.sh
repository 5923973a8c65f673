#!/usr/bin/env bash
# CPU time (user + system, one thread) of the lossless output, --lossy and
# --max-size at 70 % of lossless on every animation of the lossy bench: a
# measure that the machine's load moves little.
#   bash bench/lossy/cpu.sh [CLI]   (default: the bench's own build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cli="${1:-$root/build-bench/cli/kinetrim-cli}"
corpus="$root/../shared/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
inputs=("$corpus"/real/apngkit-over_none.apng "$corpus"/real/apngkit-over_previous.apng
        "$corpus"/real/gifnksm-rust-template--demo.apng "$corpus"/real/nxoim-notCupertinoSpring--output.apng
        "$corpus"/real/pillow-iss634.apng "$corpus"/real/teamclouday-Record--demo.apng)
for f in "$corpus"/anim/Calvin-LL-Reorderable--demo.webp "$corpus"/anim/WhatsApp-stickers--08_AreYouOK.webp; do
  out="$work/$(basename "${f%.*}").apng"
  "$cli" -q --force -o "$out" "$f" && inputs+=("$out")
done
cpu() {  # seconds of user + system time of one run
  /usr/bin/time -f "%U %S" -o "$work/t" "$cli" -q --force -t 1 "$@" >/dev/null 2>&1 || true
  awk '{printf "%.2f", $1 + $2}' "$work/t"
}
echo "| file | lossless | \`--lossy\` | \`--max-size\` 70 % of lossless |"
echo "| --- | ---: | ---: | ---: |"
for f in "${inputs[@]}"; do
  name="$(basename "${f%.*}")"
  base=$(cpu -o "$work/l.png" "$f")
  budget=$(( $(stat -c %s "$work/l.png") * 7 / 10 ))
  lossy=$(cpu -o "$work/y.png" --lossy "$f")
  fit=$(cpu -o "$work/b.png" --max-size "$budget" "$f")
  awk -v n="$name" -v b="$base" -v l="$lossy" -v m="$fit" \
    'BEGIN { printf "| %s | %.2f s | %.2f s (%.1fx) | %.2f s (%.1fx) |\n", n, b, l, l / b, m, m / b }'
done
echo
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
