#!/usr/bin/python3
"""Decodes still PNGs with Pillow into RGBA, as an independent oracle.

Usage: pillow_rgba.py LIST OUT_DIR
LIST holds one PNG path per line. For the n-th path (from 0) this writes
OUT_DIR/n.rgba (width x height x 4 bytes: R, G, B, A) and OUT_DIR/n.known
(one byte per pixel: 1 where the alpha is certain, 0 where a 16-bit tRNS key
cannot be told from Pillow's 8-bit samples) and prints "n ok W H" or
"n error MESSAGE".

Samples are reduced to 8 bits as the optimizer does: 16-bit samples keep
their high byte, 1/2/4-bit gray is scaled to 0..255, and a tRNS key is
compared with the unscaled sample.
"""
import sys

from PIL import Image

SCALE = {1: 255, 2: 85, 4: 17, 8: 1, 16: 1}


def decode(path):
    with open(path, "rb") as f:
        head = f.read(26)
    depth, colour_type = head[24], head[25]
    im = Image.open(path)
    im.load()
    w, h = im.size
    key = im.info.get("transparency")
    known = bytearray(b"\x01" * (w * h))
    if key is None and im.mode == "I":
        high = im.tobytes("raw", "I;16B")[0::2]
        return w, h, Image.frombytes("L", (w, h), high).convert("RGBA").tobytes(), bytes(known)
    if key is None or im.mode not in ("1", "L", "I", "RGB"):
        return w, h, im.convert("RGBA").tobytes(), bytes(known)
    if im.mode in ("1", "L", "I"):
        out = bytearray(w * h * 4)
        for k, v in enumerate(im.getdata()):
            if im.mode == "1":
                raw, g = (1, 255) if v else (0, 0)
            elif im.mode == "I":
                raw, g = v, v >> 8
            else:
                raw, g = v // SCALE[depth], v
            a = 0 if key is not None and raw == key else 255
            out[4 * k:4 * k + 4] = bytes((g, g, g, a))
        return w, h, bytes(out), bytes(known)
    if colour_type == 2:
        px = im.tobytes()
        out = bytearray(w * h * 4)
        high = tuple(t >> 8 for t in key) if key is not None and depth == 16 else None
        for k in range(w * h):
            rgb = tuple(px[3 * k:3 * k + 3])
            a = 255
            if key is not None:
                if depth == 8:
                    a = 0 if rgb == tuple(key) else 255
                elif rgb == high:
                    known[k] = 0
            out[4 * k:4 * k + 4] = bytes(rgb + (a,))
        return w, h, bytes(out), bytes(known)
    raise ValueError(f"unexpected mode {im.mode} for colour type {colour_type}")


def main():
    list_path, out_dir = sys.argv[1], sys.argv[2]
    with open(list_path) as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    for n, path in enumerate(paths):
        try:
            w, h, rgba, known = decode(path)
        except Exception as e:  # a file Pillow refuses is reported, not fatal
            print(n, "error", type(e).__name__, str(e).replace("\n", " "))
            continue
        with open(f"{out_dir}/{n}.rgba", "wb") as f:
            f.write(rgba)
        with open(f"{out_dir}/{n}.known", "wb") as f:
            f.write(known)
        print(n, "ok", w, h)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
