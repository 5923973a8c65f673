#!/usr/bin/python3
"""Writes the animations of the memory table (bench/memory/run.sh): a canvas
that stays the same but for small changes, many frames over it.
   shapes.py OUT.png WIDTH HEIGHT FRAMES KIND [SEED]
KIND: rgba (8-bit RGBA, 1 x 1 changes), gray (8-bit gray, 1 x 1 changes),
bits (1-bit gray, 1 x 1 changes). The first frame is the whole blank canvas;
each later one a single pixel at a random place, drawn over the last."""
import random
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def blank(width, height, kind):
    row_bytes = {"rgba": width * 4, "gray": width, "bits": (width + 7) // 8}[kind]
    z = zlib.compressobj(9)
    row = b"\0" * (row_bytes + 1)
    out = [z.compress(row) for _ in range(height)]
    out.append(z.flush())
    return b"".join(out)


def pixel(kind, rng):
    if kind == "rgba":
        return bytes([0, rng.randrange(256), rng.randrange(256), rng.randrange(256), 255])
    if kind == "gray":
        return bytes([0, rng.randrange(1, 256)])
    return bytes([0, 0x80])  # the one pixel set


def main():
    out, width, height, frames, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    rng = random.Random(int(sys.argv[6]) if len(sys.argv) > 6 else 1)
    colour, depth = {"rgba": (6, 8), "gray": (0, 8), "bits": (0, 1)}[kind]
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    png += chunk(b"acTL", struct.pack(">II", frames, 0))
    seq = 0
    png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, 1, 30, 0, 0))
    seq += 1
    png += chunk(b"IDAT", blank(width, height, kind))
    for _ in range(frames - 1):
        x, y = rng.randrange(width), rng.randrange(height)
        # dispose NONE keeps the rest of the canvas; SOURCE sets the one pixel
        png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, 1, 1, x, y, 1, 30, 0, 0))
        seq += 1
        png += chunk(b"fdAT", struct.pack(">I", seq) + zlib.compress(pixel(kind, rng)))
        seq += 1
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


main()
