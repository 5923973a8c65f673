#!/usr/bin/env bash
# CPU time of kinetrim-cli on large canvases with tiny changes, the shape
# whose cost once followed the canvas instead of what changed: one row per
# shape and cli, with user CPU seconds (little affected by other work on the
# machine), wall seconds (with the load average beside them) and peak memory,
# and whether the outputs of the two clis are the same bytes.
#   bench/amplification/run.sh BUILD_DIR [OTHER_CLI] [OUT.md]
# OTHER_CLI, when given, is measured on the same files (an older build, say).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(cd "$1" && pwd)/cli/kinetrim-cli
other=${2:-}
out=${3:-/dev/stdout}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/../memory/shapes.py" "$work/gray-4096-300.png" 4096 4096 300 gray
python3 "$here/../memory/shapes.py" "$work/bits-4096-300.png" 4096 4096 300 bits
python3 "$here/../memory/shapes.py" "$work/rgba-2048-300.png" 2048 2048 300 rgba
python3 "$here/../memory/shapes.py" "$work/gray-1024-300.png" 1024 1024 300 gray

# run NAME FILE CLI TAG ARGS...: one row; the output stays as $work/TAG.png.
run() {
    local name=$1 file=$2 bin=$3 tag=$4
    shift 4
    local status=0
    rm -f "$work/$tag.png"
    /usr/bin/time -f "%U %e %M" -o "$work/time" "$bin" -v -t 4 -o "$work/$tag.png" "$@" "$file" >"$work/log" 2>&1 ||
        status=$?
    read -r user wall kb < <(tail -n 1 "$work/time")
    # As this build's -v says; an older build may not say.
    local path=held
    grep -q "streamed" "$work/log" && path=streamed
    [ "$tag" = new ] || path=-
    local load
    load=$(cut -d' ' -f1 /proc/loadavg)
    printf '| %s | %s | %s | %s | %s | %s (load %s) | %.0f | exit %s | ' "$name" "${*:-default}" "$tag" "$path" \
        "$user" "$wall" "$load" "$((kb / 1024))" "$status" >>"$out"
}

{
    echo "| shape | options | cli | path | user s | wall s | peak MB | result | bytes |"
    echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- |"
} >>"$out"
for shape in "gray-4096-300:4096x4096 gray, 300 frames of 1x1" "bits-4096-300:4096x4096 1-bit, 300 frames of 1x1" \
    "rgba-2048-300:2048x2048 RGBA, 300 frames of 1x1" "gray-1024-300:1024x1024 gray, 300 frames of 1x1"; do
    file="$work/${shape%%:*}.png"
    name=${shape#*:}
    for options in "" "--stream" "--max"; do
        # shellcheck disable=SC2086
        run "$name" "$file" "$cli" new $options
        echo " |" >>"$out"
        if [ -n "$other" ]; then
            # shellcheck disable=SC2086
            run "$name" "$file" "$other" other $options
            if cmp -s "$work/new.png" "$work/other.png"; then echo "same as new |" >>"$out"; else echo "DIFFER |" >>"$out"; fi
        fi
    done
done
