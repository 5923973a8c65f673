#!/usr/bin/env bash
# The memory table: peak resident memory (/usr/bin/time) of kinetrim-cli on
# the shapes that once grew with frames x canvas, against --memory, on the
# path the job chooses and with --stream.
#   bench/memory/run.sh BUILD_DIR [OUT.md]
# Generated files go to a scratch folder; the real recording comes from the
# corpus beside the checkout when it is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$(cd "$1" && pwd)/cli/kinetrim-cli
out=${2:-/dev/stdout}
corpus="$here/../../../shared/corpus/real"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/shapes.py" "$work/rgba-1024-3000.png" 1024 1024 3000 rgba
python3 "$here/shapes.py" "$work/rgba-1920x1080-1500.png" 1920 1080 1500 rgba
python3 "$here/shapes.py" "$work/bits-11585.png" 11585 11585 1 bits
python3 "$here/shapes.py" "$work/gray-8192-40.png" 8192 8192 40 gray
recording="$corpus/openscript-ch-react-dsv-import--demo.apng"

# run NAME FILE ARGS...: one row.
run() {
    local name=$1 file=$2
    shift 2
    local log="$work/log" status=0 load
    load=$(cut -d' ' -f1 /proc/loadavg)
    /usr/bin/time -f "%e %M" -o "$work/time" "$cli" -v --force -o "$work/out.png" "$@" "$file" >"$log" 2>&1 || status=$?
    read -r seconds kb < <(tail -n 1 "$work/time")
    local path=held
    grep -q "streamed" "$log" && path=streamed
    local what="exit $status"
    [ "$status" = 0 ] || { path=refused; what="exit $status: $(grep -o 'Error[^)]*)' "$log" | head -1)"; }
    # Against --memory: the peak may pass it by the constant the budget
    # leaves out (the program, its libraries, the allocator's slack).
    local asked
    asked=$(printf '%s\n' "$@" | grep -A1 -x -- --memory | tail -n 1 || true)
    if [ -n "$asked" ]; then
        local mib=${asked%[MG]}
        [ "${asked: -1}" = G ] && mib=$((mib * 1024))
        if [ $((kb / 1024)) -le $((mib + 64)) ]; then what="$what, within $asked + 64 MiB"; else what="$what, OVER $asked + 64 MiB"; fi
    fi
    printf '| %s | %s | %s | %s | %s | %.0f | %s |\n' "$name" "${*:-default}" "$path" "$seconds" "$load" \
        "$((kb / 1024))" "$what" >>"$out"
}

{
    echo "| shape | options | path | wall s | load | peak MiB | result |"
    echo "| --- | --- | --- | --- | --- | --- | --- |"
} >>"$out"
run "1024x1024 RGBA, 3000 frames of 1x1 (205 KB)" "$work/rgba-1024-3000.png"
run "1024x1024 RGBA, 3000 frames of 1x1 (205 KB)" "$work/rgba-1024-3000.png" --memory 700M
run "1920x1080 RGBA, 1500 frames of 1x1" "$work/rgba-1920x1080-1500.png"
if [ -f "$recording" ]; then
    run "1231x724 recording, 1131 frames (330 KB)" "$recording"
    run "1231x724 recording, 1131 frames (330 KB)" "$recording" --stream
fi
run "11585x11585 1-bit still (16 KB)" "$work/bits-11585.png"
run "11585x11585 1-bit still (16 KB)" "$work/bits-11585.png" --stream
run "11585x11585 1-bit still (16 KB)" "$work/bits-11585.png" --memory 700M
run "11585x11585 1-bit still (16 KB)" "$work/bits-11585.png" --memory 660M
run "8192x8192 gray, 40 frames" "$work/gray-8192-40.png"
run "8192x8192 gray, 40 frames" "$work/gray-8192-40.png" --memory 1G
run "8192x8192 gray, 40 frames" "$work/gray-8192-40.png" --memory 900M
# --max: its stored images, strong images in flight and cached results count
# too.
run "1024x1024 RGBA, 3000 frames of 1x1 (205 KB)" "$work/rgba-1024-3000.png" --max --stream --memory 300M
if [ -f "$recording" ]; then
    run "1231x724 recording, 1131 frames (330 KB)" "$recording" --max --stream --memory 400M
    run "1231x724 recording, 1131 frames (330 KB)" "$recording" --max --stream --memory 400M -t 1
    run "1231x724 recording, 1131 frames (330 KB)" "$recording" --max --memory 1G
fi
run "8192x8192 gray, 40 frames" "$work/gray-8192-40.png" --max --memory 1G
run "8192x8192 gray, 40 frames" "$work/gray-8192-40.png" --max --memory 2200M
run "8192x8192 gray, 40 frames" "$work/gray-8192-40.png" --max --memory 3G
if [ -f "$recording" ]; then
    # Four copies at once under a shared budget.
    for i in 1 2 3 4; do cp "$recording" "$work/copy$i.apng"; done
    /usr/bin/time -f "%e %M" -o "$work/time" "$cli" -q --force -j 15 --memory 2G --dir "$work/batch" \
        "$work"/copy?.apng >/dev/null 2>&1 || true
    read -r seconds kb < <(tail -n 1 "$work/time")
    printf '| 4 copies of the recording at once | -j 15 --memory 2G | chosen per file | %s | %s | %s | |\n' "$seconds" \
        "$(cut -d' ' -f1 /proc/loadavg)" "$((kb / 1024))" >>"$out"
fi
