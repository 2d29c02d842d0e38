import collections.abc
import os
import shutil
import subprocess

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
        for start, end in [(0, 1), (n - 1, n), (n // 3, 2 * n // 3), (0, n + 100), (n // 2, n),
                           (n + 3, n + 9)]:
            assert ix.sequence(key, start, end) == fa[key][start:end], (key, start, end)
        # Negative positions count from the end, as a slice of the whole sequence does.
        for start, end in [(-10, None), (-n - 5, -1), (min(3, n), -(n // 2) or None), (-1, None)]:
            assert ix.sequence(key, start, end) == bases[start:end], (key, start, end)


def test_lengths_and_reverse_strand_match_samtools_and_pysam(fasta):
    ix = seqseek.index(fasta)
    with pysam.FastaFile(str(fasta)) as fa:
        assert ix.lengths.tolist() == list(fa.lengths)
        assert ix.lengths.dtype == np.uint64 and not ix.lengths.flags.writeable
        regions = [(k, 0, None) for k in fa.references]
        regions += [(k, n // 3, max(n // 3, n - 2)) for k, n in zip(fa.references, fa.lengths)]
    args = [f"{k}:{s + 1}-{e}" if e is not None else k for k, s, e in regions if e != s]
    out = subprocess.run(["samtools", "faidx", "-i", "-n", "1000000000", str(fasta), *args],
                         check=True, capture_output=True, text=True, cwd=fasta.parent).stdout
    expected = [chunk.split("\n", 1)[1].replace("\n", "") for chunk in out.split(">")[1:]]
    got = [ix.sequence(k, s, e, strand="-") for k, s, e in regions if e != s]
    assert got == expected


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
    assert list(ix) == ["read1", "read2", "read3"] and list(ix.values()) == e
    assert list(ix.items()) == list(zip(["read1", "read2", "read3"], e))
    assert ix.values()[-1] == e[2] and ix.items()[1:2] == [("read2", e[1])]
    assert isinstance(ix, collections.abc.Mapping)
    assert ix.get("read3") == e[2] and ix.get("none", b"") == b"" and ix.get(b"read1") == e[0]
    assert ix.keys()[:] == ["read1", "read2", "read3"] and "read2" in ix.keys()
    assert "read2" in ix and "none" not in ix and 1 not in ix
    assert ix.find("read3") == [2] and ix.find("none") == []
    spans = ix.spans
    assert spans.tolist() == [[starts[k], starts[k + 1]] for k in range(3)]
    assert not spans.flags.writeable and not spans.flags.owndata
    with pytest.raises(ValueError):
        spans[0, 0] = 5
    for bad, error in [(3, IndexError), (-4, IndexError), ("read9", KeyError),
                       (1.5, TypeError), (None, TypeError), (np.float64(1), TypeError)]:
        with pytest.raises(error):
            ix[bad]
    assert ix[np.int64(1)] == e[1]
    with pytest.raises(TypeError):
        ix.key(1.0)


def test_repr_and_close_release_the_descriptors(tmp_path):
    fq = tmp_path / "reads.fq"
    shutil.copyfile(data("entrymap", "data", "three_reads.fq"), fq)
    seqseek.index(fq).close()

    def descriptors():
        return sorted(os.listdir("/proc/self/fd"))

    before = descriptors()
    with seqseek.EntryIndex(f"{fq}.idx") as ix:
        assert repr(ix) == f"<EntryIndex of '{fq}' (3 fastq entries) in '{fq}.idx'>"
        assert ix["read2"].startswith(b"@read2") and ix.kind == "fastq"
        assert descriptors() != before
    assert ix.closed and descriptors() == before
    assert repr(ix) == f"<EntryIndex of '{fq}' in '{fq}.idx', closed>"
    for use in [lambda: ix["read2"], lambda: len(ix), lambda: ix.spans, lambda: list(ix)]:
        with pytest.raises(ValueError, match="the index is closed"):
            use()
    ix.close()

    # An array viewing the offset table keeps the index open until it goes.
    ix = seqseek.EntryIndex(f"{fq}.idx")
    spans = ix.spans
    ix.close()
    assert spans[2].tolist() == [36, 49] and descriptors() != before
    del spans
    assert descriptors() == before


def test_regions_take_slice_positions_and_refuse_an_end_before_the_start(tmp_path):
    fa = tmp_path / "two.fa"
    shutil.copyfile(data("entrymap", "data", "two_records.fa"), fa)
    ix = seqseek.index(fa)
    bases = ix.sequence("r1")
    cases = [(-3, None), (-100, 4), (2, -2), (5, 5), (40, 50), (-1, -1)]
    for start, end in cases:
        assert ix.sequence("r1", start, end) == bases[start:end], (start, end)
        assert ix.sequence("r1", start, end, strand="-") == seqseek._native.reverse_complement(
            bases[start:end])
    for start, end in [(5, 2), (-2, -5), (-1, 3), (12, 11)]:
        with pytest.raises(ValueError, match="before the start"):
            ix.sequence("r1", start, end)
    with pytest.raises(ValueError, match="strand"):
        ix.sequence("r1", strand="reverse")
    with pytest.raises(TypeError):
        ix.sequence("r1", 1.5)


@pytest.mark.parametrize("name", ["fastq/r1.fq", "fastq/single.fq"])
def test_fastq_lengths_match_pysam(htslib_test, tmp_path, name):
    fq = tmp_path / os.path.basename(name)
    shutil.copyfile(htslib_test / name, fq)
    with pysam.FastxFile(str(fq)) as records:
        assert seqseek.index(fq).lengths.tolist() == [len(r.sequence) for r in records]


def test_a_table_has_no_lengths_and_a_long_read_its_whole_length(tmp_path):
    table = tmp_path / "t.tsv"
    table.write_bytes(b"a\t1\nb\t2\n")
    with pytest.raises(TypeError, match="FASTA and FASTQ"):
        seqseek.index(table).lengths
    fq = tmp_path / "long.fq"
    fq.write_bytes(b"@long\n" + b"A" * 70000 + b"\n+\n" + b"I" * 70000 + b"\n@short\nAC\n+\nII\n")
    ix = seqseek.index(fq)
    assert ix.lengths.tolist() == [70000, 2]
    # The module's column of two bytes saturates; the lengths are whole.
    assert seqseek.feature("fastq", "Length", fq, ix.path, ix.spans).tolist() == [65535, 2]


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
