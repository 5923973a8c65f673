#!/usr/bin/env bash
# GIF and WebP to APNG on the corpus's real animations: the output's bytes
# against the input's, by default and with --max, beside ffmpeg's APNG
# (-f apng) and Pillow's (save_all) where those programs are there. Peers'
# outputs are not checked for what they show here (the browser oracle
# checks ours); the table says only how large each file is. Measures;
# asserts nothing.
#   bench/anim/run.sh [build/cli/kinetrim-cli] [corpus folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
cli=${1:-build/cli/kinetrim-cli}
corpus=${2:-../shared/corpus}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
python=/usr/bin/python3
[ -x "$python" ] || python=python3
printf '%-48s %10s %10s %10s %10s %10s\n' file input default --max ffmpeg pillow
total_in=0 total_default=0 total_max=0
for f in "$corpus"/anim/*.gif "$corpus"/anim/*.webp; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    "$cli" -q -o "$out/$name.png" "$f"
    "$cli" -q --max -o "$out/$name.max.png" "$f" 2>/dev/null || cp "$out/$name.png" "$out/$name.max.png"
    ff=-
    if command -v ffmpeg >/dev/null 2>&1 && ffmpeg -loglevel error -y -i "$f" -plays 0 -f apng "$out/$name.ff.png" 2>/dev/null; then
        ff=$(stat -c %s "$out/$name.ff.png")
    fi
    pil=$("$python" - "$f" "$out/$name.pil.png" <<'PY' 2>/dev/null || echo -
import os, sys
from PIL import Image
im = Image.open(sys.argv[1])
im.save(sys.argv[2], save_all=True, format="PNG")
print(os.path.getsize(sys.argv[2]))
PY
)
    in=$(stat -c %s "$f") d=$(stat -c %s "$out/$name.png") m=$(stat -c %s "$out/$name.max.png")
    printf '%-48s %10s %10s %10s %10s %10s\n' "$name" "$in" "$d" "$m" "$ff" "$pil"
    case "$name" in *.gif)
        total_in=$((total_in + in)) total_default=$((total_default + d)) total_max=$((total_max + m)) ;;
    esac
done
if [ "$total_in" -gt 0 ]; then
    awk -v i="$total_in" -v d="$total_default" -v m="$total_max" \
        'BEGIN { printf "GIF total: %d -> %d bytes (%.3fx), --max %d bytes (%.3fx)\n", i, d, d / i, m, m / i }'
fi
