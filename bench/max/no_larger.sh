#!/usr/bin/env bash
# Checks that --max of this tree is never larger than a reference commit's on
# any corpus file, and that every output that changed shows the input's
# animation (same_display). A benchmark, not a test: it runs --max on every
# file of the corpus, three files at a time on four threads each.
#   bash bench/max/no_larger.sh --ref COMMIT [--corpus DIR] [--jobs N]
# Prints the files that changed (bytes before, after, ratio), then a line of
# counts and totals; exits 1 when any output is larger, differs in whether
# it was written, or does not show the input.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
ref=""
corpus="$root/../shared/corpus"
jobs="${KINETRIM_JOBS:-4}"
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) ref="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$ref" ] || { echo "--ref COMMIT is required" >&2; exit 2; }
[ -d "$corpus" ] || corpus="/work/shared/corpus"
work="$root/build-no-larger"
ref_id="$(git -C "$root" rev-parse --short "$ref")"
mkdir -p "$work"
build() {  # source dir, build dir, targets...
  local src="$1" dir="$2"
  shift 2
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_TESTS=OFF -DKINETRIM_BUILD_BENCH=ON >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$@" >/dev/null
}
if [ ! -x "$work/ref-$ref_id/build/cli/kinetrim-cli" ]; then
  rm -rf "$work/ref-$ref_id"
  mkdir -p "$work/ref-$ref_id/src"
  git -C "$root" archive "$ref_id" | tar -x -C "$work/ref-$ref_id/src"
  build "$work/ref-$ref_id/src" "$work/ref-$ref_id/build" kinetrim-cli
fi
build "$root" "$work/new" kinetrim-cli same_display

# Every file of the corpus that a reader may take, by name.
list="$work/files"
(cd "$corpus" && find anim apng-suite png-misc pngsuite real -type f \
  \( -name '*.png' -o -name '*.apng' -o -name '*.gif' -o -name '*.webp' \) | sort) >"$list"
run_all() {  # cli, output dir
  mkdir -p "$2"
  (cd "$corpus" && xargs -a "$list" -P 3 -I{} sh -c \
    'n=$(echo "$1" | tr / _); rm -f "$3/$n"; "$2" -q --max -t 4 -o "$3/$n" "$1" >/dev/null 2>&1 || true' \
    _ {} "$1" "$2")
}
[ -d "$work/out-ref-$ref_id" ] || run_all "$work/ref-$ref_id/build/cli/kinetrim-cli" "$work/out-ref-$ref_id"
rm -rf "$work/out-new"
run_all "$work/new/cli/kinetrim-cli" "$work/out-new"

bad=0 larger=0 smaller=0 same=0 before=0 after=0
while IFS= read -r f; do
  n=$(echo "$f" | tr / _)
  a="$work/out-ref-$ref_id/$n" b="$work/out-new/$n"
  if [ ! -e "$a" ] || [ ! -e "$b" ]; then
    if [ -e "$a" ] || [ -e "$b" ]; then echo "written by one only: $f"; bad=1; fi
    continue
  fi
  sa=$(stat -c %s "$a") sb=$(stat -c %s "$b")
  before=$((before + sa)) after=$((after + sb))
  if cmp -s "$a" "$b"; then same=$((same + 1)); continue; fi
  if [ "$sb" -gt "$sa" ]; then larger=$((larger + 1)); bad=1; echo "LARGER $f $sa $sb"; else smaller=$((smaller + 1)); fi
  [ "$sb" -le "$sa" ] && printf '%s %s %s %s\n' "$f" "$sa" "$sb" "$(echo "scale=4; $sb / $sa" | bc)"
  "$work/new/bench/max/same_display" "$corpus/$f" "$b" >/dev/null || { echo "NOT THE SAME ANIMATION: $f"; bad=1; }
done <"$list"
echo "against $ref_id: $smaller smaller, $larger larger, $same identical; $before -> $after bytes in all"
exit "$bad"
