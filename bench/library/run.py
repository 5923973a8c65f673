#!/usr/bin/env python3
"""The library from Python, measured; prints tables, asserts nothing.

    bash bench/library/run.sh            (builds the module and the command line first)

1. Per-call cost on a small sticker: kinetrim.optimize in-process against
   one kinetrim-cli process per file, the way a service would otherwise
   call it.
2. Threads of one process (the GIL let go): files per second with N
   threads against N times one thread's, on files of a few hundred ms, and
   against N processes doing the same on the same machine at that moment.
3. Dask: files per second on a local cluster of 4 worker processes against
   1, over a folder of copies, through examples/dask_batch.py.

Timings on a shared machine are noisy: run it on an idle one for figures.
"""

import argparse
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from pathlib import Path

import kinetrim

ROOT = Path(__file__).resolve().parents[2]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def animation(width, height, frames, seed=0):
    """RGBA frames whose pixels shift a little from frame to frame."""
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    out += chunk(b"acTL", struct.pack(">II", frames, 0))
    sequence = 0
    for k in range(frames):
        rows = b"".join(
            b"\x00"
            + bytes(
                (((x + k) // 4 * 37 + (y // 4) * 11 + seed) & 0xFF) if c < 3 else (255 if (x - k) % 16 else 0)
                for x in range(width)
                for c in range(4)
            )
            for y in range(height)
        )
        out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, 1, 10, 0, 0))
        sequence += 1
        data = zlib.compress(rows, 1)
        if k == 0:
            out += chunk(b"IDAT", data)
        else:
            out += chunk(b"fdAT", struct.pack(">I", sequence) + data)
            sequence += 1
    return out + chunk(b"IEND", b"")


def per_call(cli, rounds):
    sticker = animation(32, 32, 4)
    with tempfile.TemporaryDirectory() as tmp:
        source = Path(tmp) / "sticker.png"
        source.write_bytes(sticker)
        start = time.perf_counter()
        for _ in range(rounds):
            kinetrim.optimize(sticker)
        module = (time.perf_counter() - start) / rounds
        processes = max(10, rounds // 10)
        start = time.perf_counter()
        for _ in range(processes):
            subprocess.run([cli, "-q", "-t", "1", "--force", "-o", str(Path(tmp) / "out.png"), str(source)], check=True)
        process = (time.perf_counter() - start) / processes
    print(f"\n1. a {len(sticker)}-byte sticker, one file at a time")
    print(f"   module:        {module * 1e3:8.3f} ms per file ({rounds} calls)")
    print(f"   kinetrim-cli:  {process * 1e3:8.3f} ms per file ({processes} processes)")
    print(f"   the module is {process / module:.1f} times as fast")


def one_file(data):
    return len(kinetrim.optimize(data, threads=1).data)


def rate(pool, inputs):
    list(pool.map(one_file, inputs[:8]))  # warm
    start = time.perf_counter()
    list(pool.map(one_file, inputs))
    return len(inputs) / (time.perf_counter() - start)


def threads(counts, files):
    inputs = [animation(320, 240, 12, seed) for seed in range(files)]
    in_threads, in_processes = {}, {}
    for n in counts:
        with ThreadPoolExecutor(n) as pool:
            in_threads[n] = rate(pool, inputs)
        # The same work in processes, which share no GIL: what the machine
        # gives N at once, so that the threads' figure is judged beside it.
        with ProcessPoolExecutor(n) as pool:
            in_processes[n] = rate(pool, inputs)
    print(f"\n2. {files} files of 320x240, 12 frames, threads=1 per call, N Python threads (and N processes)")
    print("   N   files/s   vs N x one thread   processes: files/s   threads vs processes")
    for n in counts:
        print(
            f"   {n:<3} {in_threads[n]:8.2f}   {in_threads[n] / (n * in_threads[counts[0]]):17.2f}"
            f"   {in_processes[n]:19.2f}   {in_threads[n] / in_processes[n]:20.2f}"
        )


def dask(copies):
    sys.path.insert(0, str(ROOT / "examples"))
    import dask_batch
    from distributed import Client, LocalCluster

    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp) / "in"
        folder.mkdir()
        for k in range(copies):
            (folder / f"f{k}.png").write_bytes(animation(320, 240, 12, k % 7))
        rates = {}
        for workers in (1, 4):
            out = Path(tmp) / f"out{workers}"
            with LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
            ) as cluster, Client(cluster) as client:
                client.submit(lambda: None).result()  # workers up
                start = time.perf_counter()
                dask_batch.run(client, str(folder), str(out), {}, out=io.StringIO())
                rates[workers] = copies / (time.perf_counter() - start)
            shutil.rmtree(out)
    print(f"\n3. Dask, {copies} files of 320x240, 12 frames")
    for workers, rate in rates.items():
        print(f"   {workers} worker processes: {rate:8.2f} files/s")
    print(f"   4 against 1: {rates[4] / rates[1]:.2f} times")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=str(ROOT / "build" / "cli" / "kinetrim-cli"))
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()
    cores = os.cpu_count() or 1
    print(f"kinetrim {kinetrim.library_version}, {cores} cores")
    per_call(args.cli, args.calls)
    threads([n for n in (1, 2, 4, 8) if n <= cores], args.files)
    if not args.skip_dask:
        dask(args.files)


if __name__ == "__main__":
    main()
