"""Builds the package with the project's CMake: setuptools copies what ``cmake --install
--component python`` puts in one folder (the Python files, the extension, the runtime it links
and the three modules) into the wheel.

SEQSEEK_BUILD_DIR names a CMake build folder to use (an existing one is built further, not
configured again); by default the build goes to a folder of setuptools' own. CMAKE_BUILD_PARALLEL_LEVEL
sets the number of compile jobs.
"""
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
# The one version of the project, from its CMakeLists.txt.
VERSION = re.search(r"project\(seqseek VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())[1]


def cmake(*args):
    subprocess.run(["cmake", *map(str, args)], check=True)


class CMakeBuild(build_py):
    """Builds the package with CMake instead of copying the sources."""

    def run(self):
        build = Path(os.environ.get("SEQSEEK_BUILD_DIR") or Path(self.build_lib).parent / "cmake")
        if not (build / "CMakeCache.txt").is_file():
            cmake("-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                  "-DSEQSEEK_TESTS=OFF")
        cmake("--build", build, "--target", "seqseek_python")
        with tempfile.TemporaryDirectory() as staging:
            cmake("--install", build, "--component", "python", "--prefix", staging)
            installed = next(Path(staging).rglob("seqseek/__init__.py")).parent
            target = Path(self.build_lib) / "seqseek"
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(installed, target)


class NativeDistribution(Distribution):
    """The package holds native code, so its wheel is for this platform and interpreter."""

    def has_ext_modules(self):
        return True


setup(version=VERSION, cmdclass={"build_py": CMakeBuild}, distclass=NativeDistribution)
