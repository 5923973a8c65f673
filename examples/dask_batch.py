#!/usr/bin/env python3
"""Optimizes every image under INPUT_DIR into OUTPUT_DIR on a Dask cluster.

    python3 examples/dask_batch.py INPUT_DIR OUTPUT_DIR [--scheduler ADDRESS] [--workers N]

Without --scheduler a cluster of N worker processes starts on this machine;
with it (e.g. tcp://scheduler:8786) the files go to that cluster's workers,
which need the kinetrim module and must see OUTPUT_DIR (a shared file
system). INPUT_DIR may be any folder fsspec reads (a local path, s3://bucket/
path, ...). Each file is one task: read as bytes, optimized with threads=1
(the cluster spreads the files), written through a temporary file renamed
over the output when complete, so an output is either whole or absent. An
output that exists is taken as done: a rerun after a crash does the rest.
Outputs keep their input's relative path and name; GIF and WebP inputs
become NAME.png. One JSON line per file goes to standard output: the
report of kinetrim-cli --json, or {"status": "skipped"} for one done already.
The exit status is 1 when a file failed.
"""

from __future__ import annotations

import argparse
import json
import os
import posixpath
import sys
from typing import Any, Dict, List, Tuple

import fsspec

import kinetrim

EXTENSIONS = (".png", ".apng", ".gif", ".webp")


def list_inputs(input_dir: str) -> Tuple[Any, List[str]]:
    fs, root = fsspec.core.url_to_fs(input_dir)
    root = root.rstrip("/")
    found = sorted(p for p in fs.find(root) if p.lower().endswith(EXTENSIONS))
    return fs, [posixpath.relpath(p, root) for p in found]


def optimize_one(input_dir: str, relative: str, output_dir: str, options: Dict[str, Any]) -> Dict[str, Any]:
    """One task: runs on a worker. Never raises for a file's own failure,
    so that only a lost worker makes Dask run it again."""
    # Named as kinetrim-cli --dir names its outputs.
    output = os.path.join(output_dir, *kinetrim.folder_output_name(relative).split("/"))
    line: Dict[str, Any] = {"input": relative, "output": output}
    if os.path.exists(output):
        return {**line, "status": "skipped", "reason": "done already"}
    fs, root = fsspec.core.url_to_fs(input_dir)
    with fs.open(posixpath.join(root.rstrip("/"), relative), "rb") as f:
        data = f.read()
    try:
        result = kinetrim.optimize(data, threads=1, **options)
        # A temporary file beside the output, renamed over it when whole.
        kinetrim.write_file(output, result.data)
    except kinetrim.Error as e:
        return {**(e.report or {}), **line, "status": "failed", "blame": e.blame, "reason": e.reason}
    return {**result.report, **line}


def run(client, input_dir: str, output_dir: str, options: Dict[str, Any], out=sys.stdout) -> int:
    """Optimizes the folder on the cluster behind `client`; returns the
    number of files that failed."""
    from distributed import as_completed

    _, inputs = list_inputs(input_dir)
    os.makedirs(output_dir, exist_ok=True)
    futures = [
        client.submit(optimize_one, input_dir, relative, output_dir, options, key=f"kinetrim-{relative}", pure=False)
        for relative in inputs
    ]
    failed = 0
    for future in as_completed(futures):
        line = future.result()
        failed += line["status"] == "failed"
        print(json.dumps(line), file=out, flush=True)
    return failed


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input_dir")
    parser.add_argument("output_dir")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="local worker processes")
    parser.add_argument("--max", action="store_true", help="maximum compression")
    parser.add_argument("--target", help="a platform's rules, as kinetrim-cli --target")
    args = parser.parse_args(argv)
    options = {"max": args.max, "target": args.target}

    from distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler) as client:
            return 1 if run(client, args.input_dir, args.output_dir, options) else 0
    # Processes, not threads: a worker that dies takes none of the others.
    with LocalCluster(
        n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, Client(cluster) as client:
        return 1 if run(client, args.input_dir, args.output_dir, options) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
