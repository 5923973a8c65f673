# Types of the compiled module; the public API is kinetrim/__init__.py.
from os import PathLike
from typing import Optional, Tuple, Union

library_version: str

def optimize(
    data: Union[bytes, bytearray, memoryview],
    threads: int,
    max: bool,
    verify: bool,
    target: Optional[str],
    max_pixels: int,
    memory: int,
    deadline: float,
    fit: Optional[str],
    lossy: int,
    colours: int,
    max_size: int,
    dither: bool,
    keep: Optional[str],
    strip: bool,
    stream: bool,
    target_strict: bool,
) -> Tuple[Optional[bytes], Optional[str], str, str]: ...
def read_file(path: Union[str, PathLike[str]]) -> Tuple[Optional[bytes], Optional[str]]: ...
def write_file(path: Union[str, PathLike[str]], data: bytes) -> Optional[str]: ...
def output_path(input: Union[str, PathLike[str]]) -> str: ...
def folder_output_name(name: str) -> str: ...
