"""The kinetrim module: the command line's bytes and report, its options,
every failure with its blame, files written as the command line writes
them, and the GIL let go while a call works."""

import inspect
import json
import os
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import kinetrim
from conftest import png


def test_same_bytes_as_the_command_line(cli, corpus_files, tmp_path):
    out = tmp_path / "out"
    subprocess.run([str(cli), "-q", "-j", "4", "-t", "1", "--dir", str(out), *map(str, corpus_files)])
    written = {p.stem: p for p in out.iterdir()}

    def one(path: Path):
        try:
            return kinetrim.optimize(path.read_bytes()).data
        except kinetrim.Error as e:
            return e

    # Threads of one process, the GIL let go: also the module's thread safety.
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(one, corpus_files))
    same = failed_alike = 0
    for path, result in zip(corpus_files, results):
        if path.stem in written:
            assert result == written[path.stem].read_bytes(), path
            same += 1
        else:
            assert isinstance(result, kinetrim.Error), f"{path}: the command line failed, the module did not"
            failed_alike += 1
    assert same > 200 and failed_alike > 0, (same, failed_alike)


def test_report_is_the_command_lines_json(cli, corpus_files, tmp_path):
    for path in corpus_files[:: max(1, len(corpus_files) // 8)]:
        line = subprocess.run(
            [str(cli), "--json", "-t", "1", "-o", str(tmp_path / "o.png"), "--force", str(path)],
            capture_output=True,
            text=True,
        ).stdout
        want = json.loads(line)
        try:
            have = kinetrim.optimize(path.read_bytes()).report
        except kinetrim.Error as e:
            have = e.report
        for record in (want, have):
            for key in ("input", "output", "seconds"):
                record.pop(key)
        assert have == want, path


def test_result_and_options():
    data = png(48, 40, frames=4)
    plain = kinetrim.optimize(data)
    assert isinstance(plain.data, bytes) and plain.data[:8] == b"\x89PNG\r\n\x1a\n"
    assert plain.report["status"] == "done" and plain.report["bytes_in"] == len(data)
    assert plain.saved == len(data) - len(plain.data) > 0
    for threads in (0, 3):
        assert kinetrim.optimize(data, threads=threads).data == plain.data
    assert kinetrim.optimize(bytearray(data)).data == plain.data
    assert kinetrim.optimize(memoryview(data)).data == plain.data
    assert len(kinetrim.optimize(data, max=True).data) <= len(plain.data)
    assert kinetrim.optimize(data, verify=True).report["verified"] is True
    assert kinetrim.optimize(data, deadline=3600, memory=1 << 30, max_pixels=1 << 20).data == plain.data
    line = kinetrim.optimize(data, target="line")
    assert line.report["target"]["name"] == "line"
    fitted = kinetrim.optimize(data, target="line", fit="all")
    assert fitted.report["target"]["name"] == "line"
    assert kinetrim.optimize(data, lossy=80).report["lossy"] is not None


@pytest.mark.parametrize(
    "options, arguments",
    [
        ({"stream": True}, ["--stream"]),
        ({"keep": ["pHYs", "tEXt"]}, ["--keep", "pHYs,tEXt"]),
        ({"keep": "all", "strip": True}, ["--keep", "all", "--strip"]),
        ({"target": "line", "target_strict": True}, ["--target", "line", "--target-strict"]),
    ],
)
def test_options_are_the_command_lines(cli, tmp_path, options, arguments):
    from conftest import chunk

    plain = png(24, 20, frames=3)
    extra = chunk(b"gAMA", bytes([0, 0, 0xB1, 0x8F])) + chunk(b"pHYs", bytes(8) + b"\x01")
    data = plain[:33] + extra + chunk(b"tEXt", b"Title\x00walk") + plain[33:]
    source, out = tmp_path / "in.png", tmp_path / "out.png"
    source.write_bytes(data)
    done = subprocess.run([str(cli), "-q", "-t", "1", *arguments, "-o", str(out), str(source)])
    try:
        have = kinetrim.optimize(data, **options).data
    except kinetrim.Error as e:
        have = e
    if done.returncode == 0:
        assert have == out.read_bytes()
        # Chunks kept or dropped show in the bytes; streaming never does.
        assert (have != kinetrim.optimize(data).data) == ("keep" in options)
    else:
        assert isinstance(have, kinetrim.Error) and have.blame == "cannot be met" and not out.exists()


def test_not_smaller_gives_the_input():
    tight = png(1, 1, level=9)
    r = kinetrim.optimize(tight)
    assert r.data == tight and r.saved == 0 and r.report["copied"] is True


def test_gif_and_webp_input_become_apngs_within_the_limits(corpus_files):
    for suffix in (".gif", ".webp"):
        path = next(p for p in corpus_files if p.suffix == suffix)
        data = path.read_bytes()
        r = kinetrim.optimize(data)
        assert r.data[:8] == b"\x89PNG\r\n\x1a\n" and r.report["input_format"] == suffix[1:]
        for options, blame in (({"max_pixels": 4}, "over the pixel limit"), ({"deadline": 1e-9}, "over the deadline")):
            with pytest.raises(kinetrim.Error) as caught:
                kinetrim.optimize(data, **options)
            assert caught.value.blame == blame, (path, caught.value.reason)


def huge_header() -> bytes:
    """65535 x 65535 RGBA in 65 frames: within limits set to the largest,
    and more than any machine can allocate."""
    from conftest import chunk
    import struct
    import zlib

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 65535, 65535, 8, 6, 0, 0, 0))
    out += chunk(b"acTL", struct.pack(">II", 64, 0))
    out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", 0, 65535, 65535, 0, 0, 1, 10, 0, 0))
    out += chunk(b"IDAT", zlib.compress(b"\x00" * 1024))
    for k in range(1, 64):
        out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", 2 * k - 1, 1, 1, 0, 0, 1, 10, 0, 0))
        out += chunk(b"fdAT", struct.pack(">I", 2 * k) + zlib.compress(b"\x00" * 5))
    return out + chunk(b"IEND", b"")


@pytest.mark.parametrize(
    "data, options, blame",
    [
        (b"GIF8junk", {}, "bad file"),
        (b"", {}, "bad file"),
        (png(16, 12), {"max_pixels": 16 * 12 - 1}, "over the pixel limit"),
        (png(64, 64, frames=3), {"memory": 4096}, "over the memory limit"),
        (png(16, 12, frames=3), {"deadline": 1e-9}, "over the deadline"),
        (huge_header(), {"max_pixels": 1 << 62, "memory": 1 << 62}, "out of memory"),
        (png(16, 12, frames=3), {"max_size": 10}, "cannot be met"),
        (png(16, 12), {"threads": -1}, "bad options"),
        (png(16, 12), {"threads": 100000}, "bad options"),
        (png(16, 12), {"target": "nowhere"}, "bad options"),
        (png(16, 12), {"fit": "all"}, "bad options"),
        (png(16, 12), {"max_pixels": 0}, "bad options"),
        (png(16, 12), {"deadline": float("nan")}, "bad options"),
        (png(16, 12), {"colours": 1}, "bad options"),
        (png(16, 12), {"keep": "pHYs,sRGB"}, "bad options"),
        (png(16, 12), {"keep": 3}, "bad options"),
        (png(16, 12), {"target_strict": True}, "bad options"),
    ],
)
def test_every_failure_has_its_blame(data, options, blame):
    with pytest.raises(kinetrim.Error) as caught:
        kinetrim.optimize(data, **options)
    e = caught.value
    assert e.blame == blame, e.reason
    assert e.reason and str(e) == f"{blame}: {e.reason}"
    if blame != "bad options":
        assert e.report["status"] == "failed" and e.report["reason"] == e.reason
    if blame.startswith("over the"):
        assert e.report["blame"] == blame


def test_optimize_file_writes_as_the_command_line(tmp_path):
    source = tmp_path / "walk.apng"
    source.write_bytes(png(32, 24, frames=3))
    r = kinetrim.optimize_file(source)
    assert r.path == str(tmp_path / "walk.opt.png") == kinetrim.output_path(source)
    assert Path(r.path).read_bytes() == r.data == kinetrim.optimize(source.read_bytes()).data

    nested = tmp_path / "new" / "folders" / "out.png"
    assert kinetrim.optimize_file(str(source), nested, threads=2).path == str(nested)
    assert nested.read_bytes() == r.data

    with pytest.raises(kinetrim.Error) as same:
        kinetrim.optimize_file(source, source)
    assert same.value.blame == "cannot write"
    with pytest.raises(kinetrim.Error) as missing:
        kinetrim.optimize_file(tmp_path / "nothing.png")
    assert missing.value.blame == "cannot read"
    (tmp_path / "a folder").mkdir()
    with pytest.raises(kinetrim.Error) as folder:
        kinetrim.optimize_file(source, tmp_path / "a folder")
    assert folder.value.blame == "cannot write"
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\nbroken")
    with pytest.raises(kinetrim.Error) as broken:
        kinetrim.optimize_file(bad, tmp_path / "bad.out.png")
    assert broken.value.blame == "bad file"
    # Failures leave no output and no temporary file behind.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a folder", "bad.png", "new", "walk.apng", "walk.opt.png"]


def test_folder_output_names_are_the_command_lines(cli, corpus_files, tmp_path):
    gif = next(p for p in corpus_files if p.suffix == ".gif").read_bytes()
    webp = next(p for p in corpus_files if p.suffix == ".webp").read_bytes()
    inputs = {"a.png": png(8, 8), "sub/B.PNG": png(8, 8, seed=1), "sub/c.apng": png(8, 8, 2), "d.gif": gif}
    inputs.update({"sub/deep/e.v2.GIF": gif, "f.webp": webp})
    root = tmp_path / "in"
    for relative, data in inputs.items():
        (root / relative).parent.mkdir(parents=True, exist_ok=True)
        (root / relative).write_bytes(data)
    out = tmp_path / "out"
    subprocess.run([str(cli), "-q", "-r", "--convert", "--dir", str(out), str(root)], check=True)
    written = sorted(p.relative_to(out).as_posix() for p in out.rglob("*") if p.is_file())
    assert written == sorted(kinetrim.folder_output_name(r) for r in inputs)
    assert kinetrim.folder_output_name(Path("x/y.webp")) == "x/y.png"
    # Beside the input, the names the command line gives without --dir.
    subprocess.run([str(cli), "-q", str(root / "d.gif"), str(root / "a.png")], check=True)
    assert (root / "d.png").exists() and (root / "a.opt.png").exists()
    assert kinetrim.output_path(root / "f.webp") == str(root / "f.png")
    assert kinetrim.output_path(root / "d.gif") == str(root / "d.opt.png")  # d.png is taken now
    assert kinetrim.folder_output_name("noext") == "noext.png"


def test_the_gil_is_let_go_while_a_call_works():
    data = png(512, 512, frames=16)
    span = {}

    def call():
        span["start"] = time.perf_counter()
        kinetrim.optimize(data)
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=call)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    # With the GIL held for the call this thread could not run in it at all.
    inside = [t for t in ticks if span["start"] + 0.01 < t < span["end"] - 0.01]
    assert span["end"] - span["start"] > 0.05
    assert len(inside) > 100, len(inside)


def test_signatures_and_hints():
    keywords = ["threads", "max", "target", "max_pixels", "memory", "deadline", "verify", "fit", "lossy", "keep"]
    keywords += ["strip", "stream", "target_strict"]
    parameters = inspect.signature(kinetrim.optimize).parameters
    assert list(parameters)[0] == "data"
    for name in keywords:
        assert parameters[name].kind is inspect.Parameter.KEYWORD_ONLY, name
    package = Path(kinetrim.__file__).parent
    assert (package / "py.typed").exists() and (package / "_kinetrim.pyi").exists()
    assert kinetrim.optimize.__doc__ and kinetrim.optimize_file.__doc__ and kinetrim.Error.__doc__
