#!/usr/bin/env bash
# Checks that --max writes the same bytes as a reference commit, and times
# both (a benchmark, not a test). Builds the reference from `git archive` and
# this tree, each in a build of its own under build-identity/, runs --max on
# the corpus's real APNGs and a fixed sample of the smaller files with all
# threads and with one, and compares every output with the reference's.
#   bash bench/max/identity.sh [--ref COMMIT] [--corpus DIR] [--only TEXT] [--no-single] [--time-ref]
# The reference's outputs are kept between runs (--time-ref makes them, and
# times them, again).
# Prints one line per file: default-mode seconds, the reference's and this
# tree's --max seconds (all threads), their ratio to the default, and
# whether the outputs are identical; exits 1 when any differs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
ref=41aaf90
corpus="$root/../shared/corpus"
only=""
single=1
time_ref=0
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) ref="$2"; shift 2 ;;
    --corpus) corpus="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --no-single) single=0; shift ;;
    --time-ref) time_ref=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -d "$corpus" ] || corpus="/work/shared/corpus"
threads="$(nproc)"
jobs="${KINETRIM_JOBS:-$threads}"
work="$root/build-identity"
ref_id="$(git -C "$root" rev-parse --short "$ref")"
mkdir -p "$work"

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKINETRIM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" -j "$jobs" --target kinetrim-cli >/dev/null
}
if [ ! -x "$work/ref-$ref_id/build/cli/kinetrim-cli" ]; then
  rm -rf "$work/ref-$ref_id"
  mkdir -p "$work/ref-$ref_id/src"
  git -C "$root" archive "$ref_id" | tar -x -C "$work/ref-$ref_id/src"
  build "$work/ref-$ref_id/src" "$work/ref-$ref_id/build"
fi
build "$root" "$work/new"
ref_cli="$work/ref-$ref_id/build/cli/kinetrim-cli"
new_cli="$work/new/cli/kinetrim-cli"

# The real files, then every tenth valid smaller file and every fifth of
# the animation suite, by name.
files=()
for f in "$corpus"/real/*; do files+=("$f"); done
while IFS= read -r f; do files+=("$corpus/$f"); done < <(
  awk -F'\t' 'NR > 1 && $18 == "" && $1 !~ /^real\// {print $1}' "$corpus/MANIFEST.tsv" | sort |
    awk 'NR % 10 == 3 || ($0 ~ /^apng-suite\// && NR % 5 == 0)')
if [ -n "$only" ]; then
  kept=()
  for f in "${files[@]}"; do case "$f" in *"$only"*) kept+=("$f") ;; esac; done
  files=("${kept[@]}")
fi

name() { echo "$1" | sed "s|^$corpus/||; s|/|__|g"; }
seconds() {  # command...: runs it, prints its wall seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

mkdir -p "$work/out-ref-$ref_id" "$work/out-new" "$work/out-new-1" "$work/out-default"
failed=0
printf '%-48s %9s %9s %9s %7s %7s %s\n' file default max-ref max-new ref-x new-x same
for f in "${files[@]}"; do
  n="$(name "$f")"
  ref_out="$work/out-ref-$ref_id/$n"
  ref_t="-"
  if [ ! -s "$ref_out" ] || [ "$time_ref" = 1 ]; then
    ref_t=$(seconds "$ref_cli" -q --max -t "$threads" -o "$ref_out" "$f")
    [ -s "$ref_out" ] || : >"$ref_out"
  fi
  def_t=$(seconds "$new_cli" -q -t "$threads" -o "$work/out-default/$n" "$f")
  rm -f "$work/out-new/$n"
  new_t=$(seconds "$new_cli" -q --max -t "$threads" -o "$work/out-new/$n" "$f")
  [ -e "$work/out-new/$n" ] || : >"$work/out-new/$n"
  same=yes
  cmp -s "$ref_out" "$work/out-new/$n" || { same=NO; failed=1; }
  ratio() { [ "$1" = "-" ] && echo "-" || printf '%.1f' "$(echo "scale=3; $1 / $def_t" | bc)"; }
  [ "$ref_t" = "-" ] || ref_t=$(printf '%.2f' "$ref_t")
  printf '%-48s %9.2f %9s %9.2f %7s %7s %s\n' "$n" "$def_t" "$ref_t" "$new_t" "$(ratio "$ref_t")" \
    "$(ratio "$new_t")" "$same"
done

if [ "$single" = 1 ]; then
  # One thread per file, the files side by side.
  printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
    'n=$(echo "$1" | sed "s|^$2/||; s|/|__|g"); rm -f "$4/$n"; "$3" -q --max -t 1 -o "$4/$n" "$1" >/dev/null 2>&1; [ -e "$4/$n" ] || : >"$4/$n"' \
    _ {} "$corpus" "$new_cli" "$work/out-new-1"
  for f in "${files[@]}"; do
    n="$(name "$f")"
    if ! cmp -s "$work/out-ref-$ref_id/$n" "$work/out-new-1/$n"; then
      echo "differs with one thread: $n"
      failed=1
    fi
  done
fi
[ "$failed" = 0 ] && echo "all ${#files[@]} outputs identical to $ref_id" || echo "outputs differ from $ref_id"
exit "$failed"
