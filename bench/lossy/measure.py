#!/usr/bin/env python3
"""Lossy output against the palette tools a user would reach for.

For every animation with more than 256 colours among the inputs: the
lossless output, Kinetrim's lossy outputs (--lossy at its default floor,
--lossy --dither, --colors 256, and, with --budget, --max-size at 70 % of lossless), and the
peers at 256 colours: ffmpeg palettegen/paletteuse (stats_mode full and diff,
dithering default and none) writing APNG, each also re-encoded losslessly by
Kinetrim so that only the palette and the mapping differ, and libimagequant
through Pillow on the stacked frames, mapped the same stable way (one
colour, one entry) and encoded by Kinetrim. Every output is measured by
ffmpeg's ssim filter (R, G and B) on ffmpeg's decoding of the frames as shown, composited on black and on white, at every moment either
animation changes: the worst moment and the mean.
"""
import argparse
import bisect
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np
from PIL import Image

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def shown_frames(path):
    """The frames as shown, decoded by ffmpeg: (start times in ms, RGBA arrays)."""
    def probe(entries):
        r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                            "csv=p=0", str(path)], capture_output=True, text=True, check=True)
        return r.stdout.split()
    w, h = (int(v) for v in probe("stream=width,height")[0].split(",")[:2])
    starts = [round(float(t.split(",")[0]) * 1000, 3) for t in probe("frame=pts_time") if t.split(",")[0]]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgba",
                          "-fps_mode", "passthrough", "-"], capture_output=True, check=True).stdout
    n = len(raw) // (w * h * 4)
    frames = np.frombuffer(raw, np.uint8)[: n * w * h * 4].reshape(n, h, w, 4).copy()
    frames[frames[..., 3] == 0] = 0
    return starts[:n], list(frames)


def composites(rgba):
    rgb = rgba[..., :3].astype(np.uint16)
    a = rgba[..., 3:4].astype(np.uint16)
    black = (rgb * a + 127) // 255
    return black.astype(np.uint8), (black + 255 - a).astype(np.uint8)


def ffmpeg_ssim(pairs, w, h):
    """ffmpeg's ssim filter over pairs of RGB frames: the All value of each."""
    with tempfile.TemporaryDirectory() as d:
        fifos = [os.path.join(d, "a"), os.path.join(d, "b")]
        for f in fifos:
            os.mkfifo(f)
        cmd = ["ffmpeg", "-v", "error"]
        for f in fifos:
            cmd += ["-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{w}x{h}", "-r", "1", "-i", f]
        proc = subprocess.Popen(cmd + ["-lavfi", "[0:v][1:v]ssim=stats_file=-", "-f", "null", "-"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def feed(path, side):
            with open(path, "wb") as out:
                for pair in pairs:
                    out.write(pair[side].tobytes())

        writers = [threading.Thread(target=feed, args=(fifos[i], i)) for i in range(2)]
        for t in writers:
            t.start()
        text = proc.communicate()[0]
        for t in writers:
            t.join()
    values = []
    for line in text.splitlines():
        for field in line.split():
            if field.startswith("All:"):
                values.append(float(field[4:]))
    return values


def compare(original, output):
    """Worst and mean SSIM over the moments either animation changes, on
    black and on white (the lower of the two counts)."""
    sa, fa = original
    sb, fb = output
    if fa[0].shape != fb[0].shape:
        return 0.0, 0.0
    moments = sorted(set(sa) | set(sb))
    pairs_at = [(bisect.bisect_right(sa, t) - 1, bisect.bisect_right(sb, t) - 1) for t in moments]
    distinct = sorted(set(pairs_at))
    frames = []
    for i, j in distinct:
        (ab, aw), (bb, bw) = composites(fa[i]), composites(fb[j])
        frames += [(ab, bb), (aw, bw)]
    h, w = fa[0].shape[:2]
    values = ffmpeg_ssim(frames, w, h)
    if len(values) != len(frames):
        return 0.0, 0.0
    score = {p: min(values[2 * k], values[2 * k + 1]) for k, p in enumerate(distinct)}
    scores = [score[p] for p in pairs_at]
    return min(scores), sum(scores) / len(scores)


def run(cmd, **kw):
    t = time.monotonic()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    return r, time.monotonic() - t


def colours_of(frames):
    seen = set()
    for f in frames:
        v = f.reshape(-1, 4).copy()
        v[v[:, 3] == 0] = 0
        seen.update(np.unique(v.view(np.uint32)).tolist())
        if len(seen) > 256:
            return len(seen)
    return len(seen)


def ffmpeg_palette(src, dst, stats, dither):
    graph = (f"[0:v]split[a][b];[a]palettegen=max_colors=256:stats_mode={stats}:reserve_transparent=1[p];"
             f"[b][p]paletteuse=dither={dither}:alpha_threshold=128")
    r, secs = run(["ffmpeg", "-v", "error", "-y", "-i", str(src), "-filter_complex", graph, "-plays", "0",
                   "-f", "apng", str(dst)])
    return r.returncode == 0, secs


def liq_stable(src, dst):
    """libimagequant on all frames stacked, each colour mapped to one entry."""
    starts, frames = shown_frames(src)
    h, w = frames[0].shape[:2]
    stacked = Image.fromarray(np.concatenate(frames, axis=0), "RGBA")
    q = stacked.quantize(colors=256, method=Image.Quantize.LIBIMAGEQUANT, dither=Image.Dither.NONE)
    mapped = np.asarray(q.convert("RGBA"))
    # Stable: a source colour takes the entry its first pixel got.
    src_keys = np.concatenate(frames, axis=0).reshape(-1, 4).copy()
    src_keys[src_keys[:, 3] == 0] = 0
    keys = src_keys.view(np.uint32).ravel()
    uniq, first, inverse = np.unique(keys, return_index=True, return_inverse=True)
    flat = mapped.reshape(-1, 4)
    stable = flat[first][inverse].reshape(mapped.shape)
    images = [Image.fromarray(stable[k * h:(k + 1) * h], "RGBA") for k in range(len(frames))]
    durations = [max(1, round(b - a)) for a, b in zip(starts, starts[1:])] + [100]
    images[0].save(dst, save_all=True, append_images=images[1:], duration=durations, loop=0, disposal=0,
                   blend=0, default_image=False)


def upng(src, dst, cnum=256):
    """upng-js (npm) on the frames as shown: UPNG.encode(frames, w, h, cnum, delays)."""
    starts, frames = shown_frames(src)
    h, w = frames[0].shape[:2]
    durations = [max(1, round(b - a)) for a, b in zip(starts, starts[1:])] + [100]
    with tempfile.NamedTemporaryFile(suffix=".rgba") as raw:
        for f in frames:
            raw.write(f.tobytes())
        raw.flush()
        r, secs = run(["node", str(HERE / "upng_encode.cjs"), raw.name, str(w), str(h),
                       ",".join(str(d) for d in durations), str(cnum), str(dst)])
    if r.returncode != 0:
        raise RuntimeError(r.stderr.strip()[-80:])
    return secs


# Palette sizes of Kinetrim's sweep, most first: its smallest output at a
# peer's worst SSIM is looked up among these.
SWEEP = [256, 224, 192, 160, 128, 96, 64, 48, 32, 24, 16, 12, 8, 6, 4, 3, 2]
SAME = 0.002  # "the same worst SSIM": within this below the peer's


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    ap.add_argument("--only", default="")
    ap.add_argument("--out", default="")
    ap.add_argument("--budget", action="store_true", help="also --max-size at 70 %% of lossless")
    ap.add_argument("--no-sweep", action="store_true", help="skip the --colors sweep and the comparison")
    args = ap.parse_args()
    corpus = Path(args.corpus)
    work = Path(tempfile.mkdtemp(prefix="kinetrim-lossy-"))
    inputs = sorted((corpus / "real").glob("*.apng"))
    # The GIF and WebP animations, converted to APNG losslessly by Kinetrim's
    # own readers, so that every tool starts from the same frames.
    for f in sorted((corpus / "anim").glob("*")):
        if f.suffix.lower() in (".gif", ".webp"):
            dst = work / (f.stem + ".apng")
            r, _ = run([args.cli, "-q", "--force", "-o", str(dst), str(f)])
            if r.returncode == 0:
                inputs.append(dst)
    lines = ["| file | output | bytes | worst SSIM | mean SSIM | seconds | note |",
             "| --- | --- | ---: | ---: | ---: | ---: | --- |"]
    totals = {}
    measured = {}  # name -> [(label, bytes, worst)]

    def row(name, label, path, secs, original, note=""):
        if path is None or not path.exists():
            lines.append(f"| {name} | {label} | – | – | – | {secs:.1f} | {note or 'failed'} |")
            return None
        worst, mean = compare(original, shown_frames(path))
        size = path.stat().st_size
        totals.setdefault(label, [0, 1.0])
        totals[label][0] += size
        totals[label][1] = min(totals[label][1], worst)
        lines.append(f"| {name} | {label} | {size} | {worst:.4f} | {mean:.4f} | {secs:.1f} | {note} |")
        print(lines[-1], flush=True)
        measured.setdefault(name, []).append((label, size, worst))
        return size

    for src in inputs:
        name = src.stem
        if args.only and args.only not in name:
            continue
        try:
            original = shown_frames(src)
        except Exception as e:  # a file Pillow cannot read is no benchmark input
            print(f"{name}: skipped ({e})", file=sys.stderr)
            continue
        if colours_of(original[1]) <= 256:
            print(f"{name}: 256 colours or fewer, lossless already", file=sys.stderr)
            continue
        lossless = work / f"{name}.lossless.png"
        r, secs = run([args.cli, "-q", "--force", "-o", str(lossless), str(src)])
        base = row(name, "kinetrim lossless", lossless if r.returncode == 0 else None, secs, original)
        for label, extra in (("kinetrim --lossy", ["--lossy"]), ("kinetrim --lossy --dither", ["--lossy", "--dither"]),
                             ("kinetrim --colors 256", ["--colors", "256"])):
            out = work / f"{name}.{'-'.join(extra).strip('-')}.png"
            r, secs = run([args.cli, "-q", "--force", "-o", str(out)] + extra + [str(src)])
            row(name, label, out if r.returncode == 0 else None, secs, original, r.stderr.strip()[-60:])
        if args.budget and base:
            out = work / f"{name}.budget.png"
            budget = base * 7 // 10
            r, secs = run([args.cli, "-q", "--force", "-o", str(out), "--max-size", str(budget), str(src)])
            row(name, "kinetrim --max-size 70 %", out if r.returncode == 0 else None, secs, original,
                r.stderr.strip()[-80:])
        for stats in ("full", "diff"):
            for dither in ("sierra2_4a", "none"):
                label = f"ffmpeg {stats}/{dither}"
                out = work / f"{name}.ffmpeg-{stats}-{dither}.apng"
                ok, secs = ffmpeg_palette(src, out, stats, dither)
                row(name, label, out if ok else None, secs, original)
                if ok:
                    again = work / f"{name}.ffmpeg-{stats}-{dither}.kt.png"
                    r, s2 = run([args.cli, "-q", "--force", "-o", str(again), str(out)])
                    row(name, label + " + kinetrim", again if r.returncode == 0 else None, secs + s2, original)
        out = work / f"{name}.upng.png"
        try:
            secs = upng(src, out)
            row(name, "upng-js 256", out, secs, original)
            again = work / f"{name}.upng.kt.png"
            r, s2 = run([args.cli, "-q", "--force", "-o", str(again), str(out)])
            row(name, "upng-js 256 + kinetrim", again if r.returncode == 0 else None, secs + s2, original)
        except Exception as e:
            row(name, "upng-js 256", None, 0.0, original, str(e)[:60])
        out = work / f"{name}.liq.apng"
        t = time.monotonic()
        try:
            liq_stable(src, out)
            again = work / f"{name}.liq.kt.png"
            r, _ = run([args.cli, "-q", "--force", "-o", str(again), str(out)])
            row(name, "libimagequant stable + kinetrim", again if r.returncode == 0 else None,
                time.monotonic() - t, original)
        except Exception as e:
            row(name, "libimagequant stable + kinetrim", None, time.monotonic() - t, original, str(e)[:60])

        # Kinetrim's palette sizes, down to below every peer's worst SSIM.
        if not args.no_sweep:
            peers = [m for m in measured.get(name, []) if not m[0].startswith("kinetrim")]
            lowest = min((w for _, _, w in peers), default=1.0) - SAME
            for n in SWEEP:
                out = work / f"{name}.colors-{n}.png"
                r, secs = run([args.cli, "-q", "--force", "-o", str(out), "--colors", str(n), str(src)])
                row(name, f"kinetrim sweep {n}", out if r.returncode == 0 else None, secs, original)
                got = [m for m in measured.get(name, []) if m[0] == f"kinetrim sweep {n}"]
                if not got or got[0][2] < lowest:
                    break

    if not args.no_sweep:
        # At each peer's worst SSIM (less SAME), Kinetrim's fewest bytes among
        # all its outputs that reach it; per file the peer where that ratio is
        # highest counts.
        lines.append("")
        lines.append("| file | hardest peer | peer bytes @ worst SSIM | kinetrim bytes @ worst SSIM | ratio |")
        lines.append("| --- | --- | ---: | ---: | ---: |")
        sum_k = sum_p = 0
        for name, ms in measured.items():
            ours = [m for m in ms if m[0].startswith("kinetrim") and m[0] != "kinetrim lossless"]
            if not ours:  # Kinetrim refused the file: nothing to compare
                continue
            hardest = None
            for label, size, worst in ms:
                if label.startswith("kinetrim"):
                    continue
                reach = [m for m in ours if m[2] >= worst - SAME]
                if not reach:
                    hardest = (label, size, worst, None, float("inf"))
                    break
                best = min(reach, key=lambda m: m[1])
                ratio = best[1] / size
                if hardest is None or ratio > hardest[4]:
                    hardest = (label, size, worst, best, ratio)
            if hardest is None:
                continue
            label, size, worst, best, ratio = hardest
            if best is None:
                lines.append(f"| {name} | {label} | {size} @ {worst:.4f} | not reached | – |")
                continue
            sum_k += best[1]
            sum_p += size
            lines.append(f"| {name} | {label} | {size} @ {worst:.4f} | {best[1]} @ {best[2]:.4f} ({best[0][9:]}) "
                         f"| {ratio:.2f}x |")
        if sum_p:
            lines.append(f"| total | | {sum_p} | {sum_k} | {sum_k / sum_p:.2f}x |")

    lines.append("")
    lines.append("| output | total bytes | worst SSIM of all |")
    lines.append("| --- | ---: | ---: |")
    for label, (size, worst) in totals.items():
        lines.append(f"| {label} | {size} | {worst:.4f} |")
    text = "\n".join(lines) + "\n"
    if args.out:
        Path(args.out).write_text(text)
    print(text)


if __name__ == "__main__":
    main()
