"""examples/dask_batch.py on a real local cluster of worker processes: every
file done once with the module's bytes, a worker killed part way losing and
corrupting nothing, and a rerun doing only what is missing."""

import importlib
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import kinetrim

distributed = pytest.importorskip("distributed")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
# Worker processes import the example by name: they start with this path.
sys.path.insert(0, str(EXAMPLES))
os.environ["PYTHONPATH"] = os.pathsep.join([str(EXAMPLES), *filter(None, [os.environ.get("PYTHONPATH")])])
dask_batch = importlib.import_module("dask_batch")


@pytest.fixture
def folder(corpus_files, tmp_path):
    """Copies of corpus files in two levels of folders: some slow enough
    that a worker is killed while others still run, some that fail."""
    slower = [p for p in corpus_files if p.suffix in (".png", ".apng") and 5_000 < p.stat().st_size < 80_000]
    picked = sorted(slower, key=lambda p: p.name)[:6] + [p for p in corpus_files if p.name.startswith("pillow-chunk_no")][:2]
    root = tmp_path / "in"
    for copy in range(4):
        for p in picked:
            target = root / f"set{copy % 2}" / f"c{copy}" / p.name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(p, target)
    return root


def expected(root: Path):
    """Each input's output as this process makes it, or None when it fails."""
    want = {}
    for p in root.rglob("*"):
        if p.is_file():
            try:
                want[p.relative_to(root).as_posix()] = kinetrim.optimize(p.read_bytes()).data
            except kinetrim.Error:
                want[p.relative_to(root).as_posix()] = None
    return want


def check_outputs(out: Path, lines, want, killed=False):
    """Every input has one line and, where it succeeds, its output's bytes.
    After a kill, a task whose worker died after renaming its output into
    place, but before Dask got the result, runs again and finds the output
    done: that line says skipped, and the bytes must still be right."""
    by_input = {}
    for line in lines:
        assert line["input"] not in by_input, f"two lines for {line['input']}"
        by_input[line["input"]] = line
    assert set(by_input) == set(want)
    for relative, data in want.items():
        line = by_input[relative]
        output = out / kinetrim.folder_output_name(relative)
        if data is None:
            assert line["status"] == "failed" and line["blame"] and not output.exists(), relative
        else:
            done_before_kill = killed and line["status"] == "skipped" and line.get("reason") == "done already"
            assert line["status"] == "done" or done_before_kill, line
            assert output.read_bytes() == data, relative


def test_a_worker_killed_part_way_loses_and_corrupts_nothing(folder, tmp_path):
    out = tmp_path / "out"
    want = expected(folder)
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None)
    client = distributed.Client(cluster)
    try:
        lines = io.StringIO()
        failed = []
        runner = threading.Thread(
            target=lambda: failed.append(dask_batch.run(client, str(folder), str(out), {}, out=lines))
        )
        pids = client.run(os.getpid)
        runner.start()
        deadline = time.monotonic() + 60
        while len(list(out.rglob("*.png"))) + len(list(out.rglob("*.apng"))) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        done_before = lines.getvalue().count("\n")
        os.kill(next(iter(pids.values())), signal.SIGKILL)
        runner.join(120)
        assert not runner.is_alive()
    finally:
        client.close()
        cluster.close()
    assert done_before < len(want), "the worker was killed after the last file"
    records = [json.loads(line) for line in lines.getvalue().splitlines()]
    check_outputs(out, records, want, killed=True)
    assert failed == [sum(data is None for data in want.values())]
    # At most the killed worker's unfinished temporary file is left.
    leftovers = [p for p in out.rglob("*") if p.is_file() and p.name.endswith(".tmp")]
    assert len(leftovers) <= 1, leftovers


def test_the_script_finishes_what_a_run_left(folder, tmp_path):
    out = tmp_path / "out"
    want = expected(folder)
    command = [sys.executable, str(EXAMPLES / "dask_batch.py"), str(folder), str(out), "--workers", "2"]

    def run():
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
        return done.returncode, [json.loads(line) for line in done.stdout.splitlines()]

    status, lines = run()
    assert status == 1  # some corpus files fail
    check_outputs(out, lines, want)
    # A rerun after a crash that left one file undone.
    gone = next(relative for relative, data in want.items() if data is not None)
    (out / kinetrim.folder_output_name(gone)).unlink()
    status, lines = run()
    redone = [line["input"] for line in lines if line["status"] == "done"]
    skipped = [line for line in lines if line["status"] == "skipped"]
    assert redone == [gone]
    assert len(skipped) == sum(data is not None for data in want.values()) - 1
