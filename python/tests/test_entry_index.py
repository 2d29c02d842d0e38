import os
import shutil

import numpy as np
import pyfaidx
import pysam
import pytest

import seqseek
from conftest import data, line_starts

FASTA_FILES = ["ce.fa", "c1.fa", "c2.fa", "xx.fa", "md.fa", "realn01.fa",
               "fastq/multiline.fa", "fastq/r1.fa"]


@pytest.fixture(params=FASTA_FILES)
def fasta(request, htslib_test, tmp_path):
    copy = tmp_path / os.path.basename(request.param)
    shutil.copyfile(htslib_test / request.param, copy)
    return copy


def test_entries_and_regions_match_pyfaidx(fasta):
    ix = seqseek.index(fasta)
    fa = pyfaidx.Fasta(str(fasta), sequence_always_upper=False, as_raw=True)
    assert list(ix.keys()) == list(fa.keys())
    for key in fa.keys():
        bases = fa[key][:]
        assert ix.sequence(key) == bases
        assert ix.length(key) == len(bases)
        n = len(bases)
        for start, end in [(0, 1), (n - 1, n), (n // 3, 2 * n // 3), (0, n + 100), (n // 2, n)]:
            assert ix.sequence(key, start, end) == fa[key][start:end], (key, start, end)


@pytest.mark.parametrize("name", ["fastq/r1.fq", "fastq/interleaved.fq", "fastq/single.fq",
                                  "fastq/minimal.fq"])
def test_fastq_records_match_pysam(htslib_test, tmp_path, name):
    fq = tmp_path / os.path.basename(name)
    shutil.copyfile(htslib_test / name, fq)
    ix = seqseek.index(fq)
    with pysam.FastxFile(str(fq)) as records:
        expected = list(records)
    assert len(ix) == len(expected)
    for k, r in enumerate(expected):
        name, sequence, quality = ix.fastq(k)
        assert name.split()[0] == r.name and sequence == r.sequence and quality == r.quality
        assert ix[r.name] == ix[k] and ix[k].startswith(b"@" + r.name.encode())


def test_numbers_slices_keys_and_spans(tmp_path):
    fq = tmp_path / "reads.fq"
    shutil.copyfile(data("entrymap", "data", "three_reads.fq"), fq)
    ix = seqseek.index(fq)
    body = fq.read_bytes()
    lines, size = line_starts(fq)
    starts = lines[::4] + [size]
    e = [body[starts[k]:starts[k + 1]] for k in range(3)]
    assert len(ix) == 3
    assert ix[0] == e[0] and ix[-1] == e[2] and ix["read2"] == e[1]
    assert ix[1:] == e[1:] and ix[::-2] == [e[2], e[0]]
    assert list(ix) == e
    assert ix.keys()[:] == ["read1", "read2", "read3"] and "read2" in ix.keys()
    assert ix.find("read3") == [2] and ix.find("none") == []
    spans = ix.spans
    assert spans.tolist() == [[starts[k], starts[k + 1]] for k in range(3)]
    assert not spans.flags.writeable and not spans.flags.owndata
    with pytest.raises(ValueError):
        spans[0, 0] = 5
    for bad, error in [(3, IndexError), (-4, IndexError), ("read9", KeyError)]:
        with pytest.raises(error):
            ix[bad]


def test_a_table_with_duplicate_keys(tmp_path):
    table = tmp_path / "genes.tsv"
    table.write_bytes(b"#id\tname\ng1\tA\ng2\tB\ng1\tC\n")
    ix = seqseek.index(table, comment_prefix="#")
    assert ix.find("g1") == [0, 2] and ix["g1"] == b"g1\tA\n"
    assert not ix.contiguous and ix.spans.tolist() == [[9, 14], [14, 19], [19, 24]]
    boundaries = seqseek.index(table, tmp_path / "b.idx", comment_prefix="#", contiguous=True,
                               wide=False)
    assert boundaries.spans.dtype == np.dtype("<u4") and boundaries.spans.tolist() == [
        [9, 14], [14, 19], [19, 24]]
    by_name = seqseek.index(table, tmp_path / "names.idx", comment_prefix="#", key_column=2)
    assert by_name["C"] == b"g1\tC\n"
    with pytest.raises(ValueError):
        seqseek.index(table, key_column=0)


def test_a_changed_source_is_refused(tmp_path):
    fq = tmp_path / "reads.fq"
    shutil.copyfile(data("entrymap", "data", "three_reads.fq"), fq)
    ix = seqseek.index(fq)
    with open(fq, "ab") as f:
        f.write(b"@read4\nA\n+\nI\n")
    with pytest.raises(seqseek.StaleIndexError, match="rebuild the index"):
        seqseek.EntryIndex(ix.path)
    assert issubclass(seqseek.StaleIndexError, seqseek.IndexFileError)


@pytest.mark.parametrize("content", [b"", b"\0" * 600, b"not an index" * 100])
def test_a_file_that_is_no_finished_index(tmp_path, content):
    bad = tmp_path / "bad.idx"
    bad.write_bytes(content)
    with pytest.raises(seqseek.IndexFileError, match=str(bad)):
        seqseek.EntryIndex(bad, data("entrymap", "data", "three_reads.fq"))


def test_feature_columns_of_fasta_and_sam(tmp_path, htslib_test):
    fa = tmp_path / "ce.fa"
    shutil.copyfile(htslib_test / "ce.fa", fa)
    ix = seqseek.index(fa)
    lengths = seqseek.feature("fasta", "Length", fa, ix.path, ix.spans)
    assert lengths.dtype == np.dtype("<u4")
    assert lengths.tolist() == [len(s) for s in pyfaidx.Fasta(str(fa), as_raw=True).values()]
    assert ix.column(ix.table_end, "<u4").tolist() == lengths.tolist()

    sam = data("traitsweep", "data", "pairs.sam")
    starts, _ = line_starts(sam, skip_prefix=b"@")
    idx = tmp_path / "pairs.idx"
    idx.write_bytes(b"")
    flags = seqseek.feature("sam", "Flag", sam, idx, np.array(starts, dtype=np.uint64))
    positions = seqseek.feature("sam", "Position", sam, idx, starts)
    assert flags.tolist() == [99, 0, 147] and positions.tolist() == [100, 7, 300]
    assert os.path.getsize(idx) == 3 * 2 + 3 * 4
    with pytest.raises(ValueError):
        seqseek.feature("fasta", "Position", fa, ix.path, ix.spans)


def test_a_stopped_feature_leaves_the_index_as_it_was(tmp_path, monkeypatch):
    fa = tmp_path / "two.fa"
    shutil.copyfile(data("entrymap", "data", "two_records.fa"), fa)
    ix = seqseek.index(fa)
    before = open(ix.path, "rb").read()
    monkeypatch.setenv("ZUL_INTERRUPT_AFTER", "2")
    with pytest.raises(KeyboardInterrupt):
        seqseek.feature("fasta", "Length", fa, ix.path, ix.spans)
    assert open(ix.path, "rb").read() == before


def test_a_path_with_bytes_outside_utf8(tmp_path):
    fq = os.path.join(os.fsencode(tmp_path), b"in\xff.fq")
    shutil.copyfile(data("entrymap", "data", "three_reads.fq"), fq)
    ix = seqseek.index(os.fsdecode(fq))
    assert os.fsencode(ix.path) == fq + b".idx" and os.fsencode(ix.source) == fq
    assert seqseek.EntryIndex(fq + b".idx")["read3"] == b"@read3\nT\n+\nI\n"
