#!/usr/bin/python3
"""Writes an APNG of N distinct 1 x 1 RGB frames (no default image):
   many_frames.py OUT.png N
More than 1364 frames make the encoder's progress range exceed 16 bits."""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
    png += chunk(b"acTL", struct.pack(">II", count, 0))
    seq = 0
    for i in range(count):
        pixel = bytes([0, i % 256, i // 256 % 256, 7])  # filter byte, then R, G, B: every frame differs
        png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, 1, 1, 0, 0, 1, 30, 0, 0))
        seq += 1
        data = zlib.compress(pixel)
        if i == 0:
            png += chunk(b"IDAT", data)
        else:
            png += chunk(b"fdAT", struct.pack(">I", seq) + data)
            seq += 1
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


main()
