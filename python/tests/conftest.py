"""Fixtures for the module's tests: small files made in code, the corpus,
and the command line to compare with.

KINETRIM_CLI names the kinetrim-cli to compare with and KINETRIM_CORPUS the
corpus; tests that need them are skipped without them, but the test stage
sets both and refuses skips (see scripts/tests.d/40-library.sh)."""

import os
import struct
import zlib
from pathlib import Path

import pytest


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width: int, height: int, frames: int = 1, seed: int = 0, level: int = 6) -> bytes:
    """An RGBA image, or an animation of `frames` full frames, whose pixels
    follow a pattern that changes with the frame."""
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    if frames > 1:
        out += chunk(b"acTL", struct.pack(">II", frames, 0))
    sequence = 0
    for k in range(frames):
        rows = b"".join(
            b"\x00" + bytes(((x * 7 + y * 13 + k * 29 + seed) & 0xFF) if c < 3 else 255 for x in range(width) for c in range(4))
            for y in range(height)
        )
        data = zlib.compress(rows, level)
        if frames > 1:
            out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, 1, 10, 0, 0))
            sequence += 1
        if k == 0:
            out += chunk(b"IDAT", data)
        else:
            out += chunk(b"fdAT", struct.pack(">I", sequence) + data)
            sequence += 1
    return out + chunk(b"IEND", b"")


@pytest.fixture(scope="session")
def cli() -> Path:
    path = os.environ.get("KINETRIM_CLI")
    if not path or not Path(path).exists():
        pytest.skip("KINETRIM_CLI does not name kinetrim-cli")
    return Path(path)


@pytest.fixture(scope="session")
def corpus_files():
    root = os.environ.get("KINETRIM_CORPUS")
    if not root or not Path(root).is_dir():
        pytest.skip("KINETRIM_CORPUS does not name the corpus")
    files = sorted(
        p for p in Path(root).rglob("*") if p.suffix in (".png", ".apng", ".gif", ".webp") and p.stat().st_size < 100_000
    )
    assert files, "no small files in the corpus"
    return files
