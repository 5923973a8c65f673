"""Builds the kinetrim module with the project's CMake build, offline.

    pip install ./python                  (from the repository's top folder)

The compiled part is the CMake target kinetrim_python, built from the
repository this folder sits in: CMake, a C++20 compiler, zlib, pybind11
and, for --max, libdeflate and zopfli (scripts/setup.sh installs them). No
package is downloaded. KINETRIM_CMAKE_BUILD_DIR names a build folder to
reuse between installs; KINETRIM_JOBS the build's parallelism.
"""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(os.environ.get("KINETRIM_CMAKE_BUILD_DIR") or Path(self.build_temp) / "cmake").resolve()
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DKINETRIM_BUILD_PYTHON=ON",
            "-DKINETRIM_BUILD_TESTS=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DKINETRIM_PYTHON_OUTPUT_DIR={target_dir}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("KINETRIM_JOBS") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "kinetrim_python", "-j", jobs], check=True)


def version():
    for line in (ROOT / "CMakeLists.txt").read_text().splitlines():
        if line.startswith("project(kinetrim VERSION "):
            return line.split()[2]
    return "0"


setup(
    name="kinetrim",
    version=version(),
    description="Make PNG and APNG files smaller without changing how they look",
    long_description=__doc__,
    license="MIT",
    python_requires=">=3.9",
    packages=["kinetrim"],
    package_data={"kinetrim": ["py.typed", "_kinetrim.pyi"]},
    ext_modules=[Extension("kinetrim._kinetrim", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
