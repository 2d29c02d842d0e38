import os
import pathlib

import pytest

import seqseek
from nginx_server import nginx  # noqa: F401  (the web server fixture)

SOURCE = pathlib.Path(__file__).resolve().parents[2]
HTSLIB_TEST = SOURCE / ".cache/htslib-test/usr/share/htslib-test/test"


# The build tree's programs and modules: build/bin beside build/python/seqseek.
BUILD_BIN = pathlib.Path(seqseek._native.__file__).resolve().parents[2] / "bin"


@pytest.fixture(scope="session")
def probe():
    """The test module that echoes, inspects and polls (built with the tests, in build/bin)."""
    path = BUILD_BIN / "zulprobe.so"
    if not path.is_file():
        pytest.skip(f"the test module is not built: no {path}")
    return str(path)


@pytest.fixture(scope="session")
def htslib_test():
    if not HTSLIB_TEST.is_dir():
        pytest.skip("htslib's test files are missing: scripts/setup fetches them into .cache")
    return HTSLIB_TEST


@pytest.fixture
def no_stop_schedule(monkeypatch):
    monkeypatch.delenv("ZUL_INTERRUPT_AFTER", raising=False)
    return monkeypatch


def data(*parts):
    return SOURCE.joinpath("tests", *parts)


def line_starts(path, skip_prefix=None):
    """Byte offsets of the lines of a file (those not starting with skip_prefix)."""
    offsets, pos = [], 0
    with open(path, "rb") as f:
        for line in f:
            if skip_prefix is None or not line.startswith(skip_prefix):
                offsets.append(pos)
            pos += len(line)
    return offsets, pos


os.environ.pop("ZUL_INTERRUPT_AFTER", None)
