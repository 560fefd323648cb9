"""Builds the extension through the project's CMake build, for the interpreter running pip.

    python3 -m pip install --no-build-isolation .
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake",
            "-S", str(ROOT),
            "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DZUNTA_PYTHON_MODULE=ON",
            "-DZUNTA_TESTS=OFF",
            "-DZUNTA_BENCHMARKS=OFF",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        jobs = str(os.cpu_count() or 1)
        build = ["cmake", "--build", str(build_dir), "--target", "zunta_py", "-j", jobs]
        subprocess.check_call(build)

        built = sorted((build_dir / "python").glob("zunta_py*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one module in {build_dir / 'python'}, found {built}")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)


setup(
    ext_modules=[CMakeExtension("zunta_py")],
    cmdclass={"build_ext": CMakeBuild},
    packages=[],
    py_modules=[],
)
