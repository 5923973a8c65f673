#!/usr/bin/env python3
"""The library from Python, measured; prints one table, asserts nothing.

    bash bench/library/run.sh            (builds the module and the command line first)

1. Per-call cost on a 2 KB sticker: kinetrim.optimize in-process against
   one kinetrim-cli process per file, the way a service would otherwise
   call it.
2. Threads of one process (the GIL let go): files per second with N
   threads against N times one thread's, on files of a few hundred ms, and
   against N processes doing the same on the same machine at that moment.
3. Dask: files per second on a local cluster of 4 worker processes against
   1, over a folder of copies, through examples/dask_batch.py.

Wall-clock figures on a shared machine say more about the other work than
about this one, so each row also has figures the load barely moves: the CPU
time per file (the calling thread's own, or the worker processes'), and
the utilisation, the CPU time the N threads or processes got over N times
the wall time. Threads whose utilisation matches that of processes at the
same moment wait for nothing of their own: no GIL, no lock, no shared pool.
The load average is printed beside the wall-clock figures.
"""

import argparse
import io
import os
import resource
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


def load():
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def verdict(met):
    return "met" if met else "MISSED"


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def per_call(cli, rounds):
    sticker = animation(32, 32, 4)
    with tempfile.TemporaryDirectory() as tmp:
        source = Path(tmp) / "sticker.png"
        source.write_bytes(sticker)
        kinetrim.optimize(sticker)  # warm
        cpu, start = time.process_time(), time.perf_counter()
        for _ in range(rounds):
            kinetrim.optimize(sticker)
        module = (time.perf_counter() - start) / rounds
        module_cpu = (time.process_time() - cpu) / rounds
        processes = max(10, rounds // 10)
        command = [cli, "-q", "-t", "1", "--force", "-o", str(Path(tmp) / "out.png"), str(source)]
        cpu, start = children_cpu(), time.perf_counter()
        for _ in range(processes):
            subprocess.run(command, check=True)
        process = (time.perf_counter() - start) / processes
        process_cpu = (children_cpu() - cpu) / processes
    print(f"\n1. a {len(sticker)}-byte sticker, one file at a time ({load()})")
    print("   mode           wall ms/file   CPU ms/file")
    print(f"   module         {module * 1e3:12.3f}   {module_cpu * 1e3:11.3f}   ({rounds} calls)")
    print(f"   kinetrim-cli   {process * 1e3:12.3f}   {process_cpu * 1e3:11.3f}   ({processes} processes)")
    print(
        f"   goal, the module below a process start: wall {verdict(module < process)} "
        f"({process / module:.1f} times as fast), CPU {verdict(module_cpu < process_cpu)} "
        f"({process_cpu / module_cpu:.1f} times as little)"
    )


def one_file(data):
    """One call; its own thread's CPU time, which threads=1 keeps on it."""
    cpu = time.thread_time()
    kinetrim.optimize(data, threads=1)
    return time.thread_time() - cpu


def rate(pool, n, inputs):
    """Files per second, CPU seconds per file and utilisation of the n workers."""
    list(pool.map(one_file, inputs[:n]))  # workers up and warm
    start = time.perf_counter()
    cpu = sum(pool.map(one_file, inputs))
    wall = time.perf_counter() - start
    return len(inputs) / wall, cpu / len(inputs), cpu / (wall * n)


def threads(counts, files):
    inputs = [animation(320, 240, 12, seed) for seed in range(files)]
    rows = {}
    for n in counts:
        with ThreadPoolExecutor(n) as pool:
            in_threads = rate(pool, n, inputs)
        # The same work in processes, which share no GIL: what the machine
        # gives N at once, so that the threads' figure is judged beside it.
        with ProcessPoolExecutor(n) as pool:
            in_processes = rate(pool, n, inputs)
        rows[n] = (in_threads, in_processes, load())
    one = rows[counts[0]][0][0]
    print(f"\n2. {files} files of 320x240, 12 frames, threads=1 per call: N Python threads, and N processes")
    print("   N   files/s  vs N x one  CPU ms/file  utilisation | processes: files/s  CPU ms/file  utilisation")
    for n, ((t_rate, t_cpu, t_use), (p_rate, p_cpu, p_use), at) in rows.items():
        print(
            f"   {n:<3} {t_rate:7.2f}  {t_rate / (n * one):10.2f}  {t_cpu * 1e3:11.1f}  {t_use:11.2f} |"
            f" {p_rate:18.2f}  {p_cpu * 1e3:11.1f}  {p_use:11.2f}   ({at})"
        )
    top = counts[-1]
    (t_rate, t_cpu, t_use), (p_rate, p_cpu, p_use), _ = rows[top]
    print(
        f"   goal, {top} threads at 0.8 x {top} x one thread's files/s or more: wall {verdict(t_rate >= 0.8 * top * one)}"
        f"; load-independent: threads' utilisation {t_use / p_use:.2f} of processes',"
        f" CPU per file {t_cpu / rows[counts[0]][0][1]:.2f} x one thread's"
    )


def worker_cpu(client):
    """The CPU seconds the cluster's worker processes have used."""

    def own():
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime

    return sum(client.run(own).values())


def dask(copies):
    sys.path.insert(0, str(ROOT / "examples"))
    import dask_batch
    from distributed import Client, LocalCluster

    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp) / "in"
        folder.mkdir()
        inputs = [animation(320, 240, 12, k % 7) for k in range(copies)]
        for k, data in enumerate(inputs):
            (folder / f"f{k}.png").write_bytes(data)
        rows = {}
        for workers in (1, 4):
            out = Path(tmp) / f"out{workers}"
            with LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
            ) as cluster, Client(cluster) as client:
                client.submit(lambda: None).result()  # workers up
                cpu, start = worker_cpu(client), time.perf_counter()
                dask_batch.run(client, str(folder), str(out), {}, out=io.StringIO())
                wall = time.perf_counter() - start
                cpu = worker_cpu(client) - cpu
                at = load()
            # Plain processes right after, on the same files: what the
            # machine gives that many at that moment.
            with ProcessPoolExecutor(workers) as pool:
                processes = rate(pool, workers, inputs)[2]
            rows[workers] = (copies / wall, cpu / copies, cpu / (wall * workers), processes, at)
            shutil.rmtree(out)
    print(f"\n3. Dask through examples/dask_batch.py, {copies} files of 320x240, 12 frames")
    print("   workers  files/s  vs one  CPU ms/file  utilisation  as many processes' utilisation")
    for workers, (files_per_second, cpu, use, processes, at) in rows.items():
        print(
            f"   {workers:<7}  {files_per_second:7.2f}  {files_per_second / rows[1][0]:6.2f}  {cpu * 1e3:11.1f}"
            f"  {use:11.2f}  {processes:30.2f}   ({at})"
        )
    print(
        f"   goal, 4 workers at 3 x one or more: wall {verdict(rows[4][0] >= 3 * rows[1][0])}"
        f"; load-independent: CPU per file {rows[4][1] / rows[1][1]:.2f} x one worker's,"
        f" utilisation {rows[4][2] / rows[4][3]:.2f} of 4 processes' (1 worker: {rows[1][2] / rows[1][3]:.2f} of one's)"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=str(ROOT / "build" / "cli" / "kinetrim-cli"))
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    print(f"kinetrim {kinetrim.library_version}, {cores} cores, {load()}")
    per_call(args.cli, args.calls)
    threads([n for n in (1, 2, 4, 8) if n <= cores], args.files)
    if not args.skip_dask:
        dask(args.files)


if __name__ == "__main__":
    main()
