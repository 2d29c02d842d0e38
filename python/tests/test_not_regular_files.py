"""FIFOs and devices where a regular file belongs are refused at once, and a column is read only
as numbers."""
import os

import pytest

import seqseek
from conftest import data


@pytest.mark.parametrize("call", [
    lambda d: seqseek.EntryIndex(d / "pipe.idx"),
    lambda d: seqseek.index(d / "pipe"),
    lambda d: seqseek.index("/dev/null", d / "null.idx"),
])
def test_fifos_and_devices_are_refused_without_waiting(tmp_path, call):
    os.mkfifo(tmp_path / "pipe.idx")
    os.mkfifo(tmp_path / "pipe")
    with pytest.raises((seqseek.IndexFileError, ValueError), match="not a regular file"):
        call(tmp_path)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pipe", "pipe.idx"]


@pytest.mark.parametrize("dtype", [object, "U4", "S4", "V8", [("a", "u4")], ("u4", 2)])
def test_a_column_is_read_as_numbers_only(tmp_path, dtype):
    ix = seqseek.index(data("entrymap", "data", "two_records.fa"), tmp_path / "two.idx")
    with pytest.raises(TypeError, match="numeric dtype"):
        ix.column(512, dtype, 1)
    assert ix.column(512, "<u4", 1).dtype == "<u4"
