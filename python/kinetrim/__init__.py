"""Make PNG and APNG files smaller without changing how they look.

The same optimizer as the ``kinetrim-cli`` command line, called in-process:
``optimize`` takes a whole file's bytes and returns the smallest APNG showing
exactly the same frames, byte for byte what the command line writes with the
same options, with the report ``kinetrim-cli --json`` writes for it.

Calls release the GIL, so threads of one process optimize files in parallel;
the output never depends on the thread count. A failure raises ``Error`` with
its ``blame`` and ``reason``; a hostile upload is held to ``max_pixels``,
``memory`` and ``deadline`` and fails with the blame of the limit it hit.
"""

from __future__ import annotations

import json
import os
from typing import Any, Dict, Optional, Sequence, Union

from . import _kinetrim

__all__ = [
    "optimize",
    "optimize_file",
    "write_file",
    "output_path",
    "folder_output_name",
    "Result",
    "Error",
    "library_version",
]

#: The version of the C library the module is built on.
library_version: str = _kinetrim.library_version

PathLike = Union[str, "os.PathLike[str]"]


class Error(Exception):
    """An optimization that failed.

    ``blame`` says who is to blame, one of "bad file", "over the pixel limit",
    "over the memory limit", "over the deadline", "out of memory",
    "bad options", "internal" and, for ``optimize_file``, "cannot read" and
    "cannot write". ``reason`` says why, in words for users. ``report`` is
    the JSON report as a dict (its "status" is "failed"), or None when the
    failure came before one could be made.
    """

    def __init__(self, blame: str, reason: str, report: Optional[Dict[str, Any]] = None) -> None:
        super().__init__(f"{blame}: {reason}")
        self.blame = blame
        self.reason = reason
        self.report = report


class Result:
    """What ``optimize`` made: ``data``, the output file's bytes; ``report``,
    the JSON report as a dict; ``saved``, the bytes saved (0 when the
    output is a copy of the input, which was not made smaller)."""

    __slots__ = ("data", "report", "path")

    def __init__(self, data: bytes, report: Dict[str, Any], path: Optional[str] = None) -> None:
        self.data = data
        self.report = report
        #: Where ``optimize_file`` wrote the output; None for ``optimize``.
        self.path = path

    @property
    def saved(self) -> int:
        return int(self.report["bytes_in"]) - int(self.report["bytes_out"])

    def __repr__(self) -> str:
        return f"<kinetrim.Result {self.report['bytes_in']} -> {len(self.data)} bytes>"


def _limit(name: str, value: Optional[float], kind: type) -> Any:
    """A positive number for the C library, where 0 means "not asked"."""
    if value is None:
        return kind(0)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0:
        raise Error("bad options", f"{name} must be a positive number, or None")
    if kind is int and (value != int(value) or value >= 1 << 64):
        raise Error("bad options", f"{name} must be a whole number below 2**64")
    return kind(value)


def optimize(
    data: Union[bytes, bytearray, memoryview],
    *,
    threads: int = 1,
    max: bool = False,
    target: Optional[str] = None,
    max_pixels: Optional[int] = None,
    memory: Optional[int] = None,
    deadline: Optional[float] = None,
    verify: bool = False,
    fit: Optional[str] = None,
    lossy: Optional[int] = None,
    colours: Optional[int] = None,
    max_size: Optional[int] = None,
    dither: bool = False,
    keep: Union[None, str, Sequence[str]] = None,
    strip: bool = False,
    stream: bool = False,
    target_strict: bool = False,
) -> Result:
    """Optimizes ``data``, a whole PNG or APNG file, and returns a Result.

    threads: encoder threads for this call (0: one per core). The output is
        the same for every count; 1 suits engines that spread files.
    max: maximum compression (``--max``), much slower.
    target: a platform's rules ("line", "discord", ...): the encoding is
        fitted to them and the verdict is in ``report["target"]``.
    max_pixels: the largest canvas taken, in pixels (None: 2**27).
    memory: bytes the call may plan for (None: half the physical memory);
        frames that would not fit even one at a time fail.
    deadline: seconds the call may take, checked between frames.
    verify: decode the output again and check it against the input.
    fit: with a target, the visible changes allowed to meet its rules:
        "all", or some of "plays,pad,timing,frames,resize,colours".
    lossy: map the frames to one shared palette when the worst frame keeps
        this quality (1-100); else the output is lossless.
    colours: lossy with a palette of this many colours (2-256); alone, kept
        whatever its quality.
    max_size: lossy within this many bytes: lossless when that fits, else
        the most colours that fit; Error ("cannot be met") when none does.
    dither: lossy, with the error spread among the pixels that change.
    keep: the ancillary chunks copied besides the colour chunks, every one
        in file order: some of "tEXt", "zTXt", "iTXt", "pHYs", "tIME",
        "eXIf" (a list, or one string joined by commas), or "all".
    strip: drop the colour chunks too (colour-managed viewers may then show
        other colours).
    stream: decode the frames twice and never hold them all at once, as is
        done anyway when they would not fit ``memory``; the same output.
    target_strict: with a target, an output that fails its rules is an
        Error ("cannot be met") instead of a result with that verdict.

    When the optimized file would not be smaller, the output is the input's
    own bytes. Raises Error on a failure.
    """
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 0:
        raise Error("bad options", "threads must be a whole number from 0")
    if isinstance(keep, (list, tuple)) and all(isinstance(name, str) for name in keep):
        keep = ",".join(keep) or None
    for name, text in (("target", target), ("fit", fit), ("keep", keep)):
        if text is not None and not isinstance(text, str):
            raise Error("bad options", f"{name} must be a string, or None" + (", or a list of strings" if name == "keep" else ""))
    out, report, blame, reason = _kinetrim.optimize(
        data,
        threads,
        bool(max),
        bool(verify),
        target,
        _limit("max_pixels", max_pixels, int),
        _limit("memory", memory, int),
        _limit("deadline", deadline, float),
        fit,
        _limit("lossy", lossy, int),
        _limit("colours", colours, int),
        _limit("max_size", max_size, int),
        bool(dither),
        keep,
        bool(strip),
        bool(stream),
        bool(target_strict),
    )
    parsed = json.loads(report) if report is not None else None
    if out is None:
        raise Error(blame, reason, parsed)
    return Result(out, parsed)


def output_path(path: PathLike) -> str:
    """The command line's output name for ``path``, beside it: the name cut
    at its last dot, with ".opt.png" appended ("a/b.apng" -> "a/b.opt.png");
    a GIF or WebP file becomes a PNG of its own name ("a/b.gif" ->
    "a/b.png") unless that is taken. Only then is the file read, for its
    format."""
    return os.fspath(_kinetrim.output_path(os.fspath(path)))


def folder_output_name(path: PathLike) -> str:
    """The name ``kinetrim-cli --dir`` gives the output of ``path`` in the
    output folder: the name itself while it ends in .png or .apng (any
    letter case), else with .png in place of its extension; the folders in
    it are kept ("art/walk.gif" -> "art/walk.png")."""
    return _kinetrim.folder_output_name(os.fspath(path))


def write_file(path: PathLike, data: bytes) -> None:
    """Writes ``data`` to ``path`` as the command line writes its outputs:
    to a temporary file beside it, renamed over it once complete (missing
    folders made then), so that a failure or a crash leaves either the whole
    file or none. Raises Error ("cannot write") on a failure."""
    why = _kinetrim.write_file(os.fspath(path), bytes(data))
    if why is not None:
        raise Error("cannot write", why)


def optimize_file(path: PathLike, out: Optional[PathLike] = None, **options: Any) -> Result:
    """Optimizes the file at ``path`` and writes the output to ``out``
    (None: ``output_path(path)``), taking the keywords of ``optimize``.

    The output is written to a temporary file beside ``out`` and renamed over
    it once complete, as the command line writes, so a failure leaves no
    output and an older file at ``out`` as it was (a success replaces it,
    whatever it was: the caller named it); missing folders are made.
    ``out`` may not be the input itself. Returns the Result, its ``path``
    set; raises Error on a failure.
    """
    source = os.fspath(path)
    destination = os.fspath(out) if out is not None else output_path(source)
    try:
        if os.path.samefile(source, destination):
            raise Error("cannot write", "the output is the input file")
    except OSError:
        pass  # one of them does not exist: reading or writing tells
    data, why = _kinetrim.read_file(source)
    if data is None:
        raise Error("cannot read", why)
    result = optimize(data, **options)
    try:
        write_file(destination, result.data)
    except Error as e:
        e.report = result.report
        raise
    result.path = destination
    return result
