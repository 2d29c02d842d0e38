"""Installs the built package for good: run from build/python after the project's build,

    /usr/bin/python3 -m pip install --no-build-isolation --no-deps build/python

It copies what the build put in build/python/seqseek (the native extension included) and
fetches nothing.
"""
import re
from pathlib import Path

from setuptools import setup
from setuptools.dist import Distribution

# The version the build wrote from the project's.
VERSION = re.search(r'"(.+)"', (Path(__file__).parent / "seqseek" / "_version.py").read_text())[1]


class BuiltDistribution(Distribution):
    """The package holds a native extension built by CMake, so its wheel is platform-specific."""

    def has_ext_modules(self):
        return True


setup(
    name="seqseek",
    version=VERSION,
    description="Random access to sequencing files: entry indexes, features and alignments",
    packages=["seqseek"],
    package_data={"seqseek": ["_native*.so"]},
    python_requires=">=3.9",
    install_requires=["numpy"],
    distclass=BuiltDistribution,
    zip_safe=False,
)
