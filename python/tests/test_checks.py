"""Every answer right or refused: records read as Biopython, pysam and pyfaidx read them,
malformed files refused as they refuse them, and the reader's errors typed by what is wrong."""
import os
import random
import struct

import pytest
from Bio import SeqIO

import pysam
import pyfaidx
import seqseek

from conftest import data

FLAT = [("records.gb", "genbank"), ("release.gb", "genbank"), ("records.embl", "embl"),
        ("records.swiss", "swiss")]


@pytest.mark.parametrize("name,fmt", FLAT)
def test_flat_records_keyed_and_cut_as_biopython_indexes_them(tmp_path, name, fmt):
    path = data("front", "data", name)
    ix = seqseek.index(path, tmp_path / "x.idx")
    theirs = SeqIO.index(str(path), fmt)
    assert list(ix.keys()) == list(theirs.keys())
    for key in theirs:
        # Biopython's raw record runs to the next record: the // line and nothing more here.
        assert ix[key] == theirs.get_raw(key)
        assert ix[key].endswith(b"//\n")
    theirs.close()


@pytest.mark.parametrize("name,by_name,key", [
    ("records.gb", "TRBG361", "X56734.1"), ("records.embl", "TRBG362", "Y00001"),
    ("records.swiss", "CYC_BOVIN", "P62894")])
def test_the_first_line_name_finds_the_same_record(tmp_path, name, by_name, key):
    ix = seqseek.index(data("front", "data", name), tmp_path / "x.idx")
    assert by_name not in list(ix.keys())
    assert ix[by_name] == ix[key]


def test_a_record_without_the_marker_asked_for_is_keyed_by_its_fallback_with_one_warning(tmp_path):
    with pytest.warns(UserWarning, match="2 of 3 records have no VERSION word"):
        ix = seqseek.index(data("front", "data", "records.gb"), tmp_path / "x.idx",
                           key_marker="VERSION")
    # An empty VERSION line takes no word from the line after it.
    assert list(ix.keys()) == ["X56734.1", "AB000263", "NOACC1"]


WRAPPED = ("@r1 first\nACGT\nAC\n+\n@III\nII\n@r2\nGGGGG\n+r2\n@@@@@\n@r3\nA\nC\n+\n@\n@\n"
           "@r4\nACGTACGT\n+\nII@IIII@\n")


def test_wrapped_fastq_reads_as_biopython_and_pysam_read_it(tmp_path):
    fq = tmp_path / "w.fq"
    fq.write_text(WRAPPED)
    ix = seqseek.index(fq)
    theirs = [(title, seq, qual) for title, seq, qual in
              SeqIO.QualityIO.FastqGeneralIterator(str(fq))]
    assert [ix.fastq(i) for i in range(len(ix))] == theirs
    with pysam.FastxFile(str(fq)) as f:
        assert [(r.name, r.sequence, r.quality) for r in f] == \
            [(n.split()[0], s, q) for n, s, q in theirs]


MALFORMED_FASTQ = {
    "no_separator": "@r1\nACGT\nIIII\n@r2\nA\n+\nI\n",
    "quality_shorter": "@r1\nACGT\n+\nII\n@r2\nAC\n+\nII\n",
    "quality_longer": "@r1\nACGT\n+\nIIIIII\n@r2\nA\n+\nI\n",
    "sequence_twice": "@r1\nACGT\nACGT\n+\nIIII\n",
    "cut_short": "@r1\nACGT\n+\nIIII\n@r2\nAC\n",
}


@pytest.mark.parametrize("name", sorted(MALFORMED_FASTQ))
def test_malformed_fastq_is_refused_as_biopython_refuses_it(tmp_path, name):
    fq = tmp_path / "bad.fq"
    fq.write_text(MALFORMED_FASTQ[name])
    with pytest.raises(ValueError):
        list(SeqIO.parse(str(fq), "fastq"))
    with pytest.raises(ValueError, match=r"bad\.fq: .*line \d+: "):
        seqseek.index(fq)
    assert not os.path.exists(str(fq) + ".idx")
    assert len(seqseek.index(fq, check=False)) >= 1


def test_ragged_fasta_is_refused_as_pyfaidx_refuses_it_and_legal_fasta_agrees(tmp_path):
    ragged = tmp_path / "ragged.fa"
    ragged.write_text(">s\nAAAA\nCCCCCCCCC\nGGGG\n")
    with pytest.raises(pyfaidx.FastaIndexingError):
        pyfaidx.Fasta(str(ragged))
    with pytest.raises(ValueError, match="entry #1 .s., line 3: lines of different lengths"):
        seqseek.index(ragged)
    # Built without the checks, a region past the long line is refused, never served shifted.
    ix = seqseek.index(ragged, check=False)
    with pytest.raises(seqseek.IndexFileError, match="lines of different lengths"):
        ix.sequence("s", 13, 17)

    good = tmp_path / "good.fa"
    good.write_text(">a x\nACGTA\nCGT\n\n>b\r\nTTGG\r\nA\r\n")
    ix = seqseek.index(good)
    fa = pyfaidx.Fasta(str(good))
    for key in ("a", "b"):
        assert ix.sequence(key) == str(fa[key])
        assert ix.sequence(key, 2, 6) == str(fa[key][2:6])


def _reads(n=3000):
    rng = random.Random(5)
    out = []
    for i in range(n):
        seq = "".join(rng.choice("ACGT") for _ in range(60))
        out.append(f"@r{i}\n{seq}\n+\n{'I' * 60}\n")
    return "".join(out)


def _edit_keeping_time(path, edit):
    st = os.stat(path)
    with open(path, "rb") as f:
        text = bytearray(f.read())
    edit(text)
    with open(path, "wb") as f:
        f.write(text)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def test_a_same_size_swap_in_the_middle_is_stale_where_read_and_by_verify(tmp_path):
    fq = tmp_path / "r.fq"
    fq.write_text(_reads())
    ix = seqseek.index(fq)
    ix.verify()

    def swap(t):
        a, b, c = (t.index(f"@r{k}\n".encode()) for k in (1500, 1501, 1502))
        t[a:c] = t[b:c] + t[a:b]
    _edit_keeping_time(str(fq), swap)
    ix = seqseek.EntryIndex(ix.path)
    with pytest.raises(seqseek.StaleIndexError,
                       match=r"does not match its index at entry 1501: it is the record 'r1501'"):
        ix["r1500"]
    with pytest.raises(seqseek.StaleIndexError, match="its text differs from the one indexed"):
        ix.verify()


def test_a_damaged_offset_is_the_index_not_the_file(tmp_path):
    fq = tmp_path / "r.fq"
    fq.write_text(_reads(100))
    ix = seqseek.index(fq)
    with open(ix.path, "r+b") as f:
        f.seek(24)
        table = struct.unpack("<Q", f.read(8))[0]
        f.seek(table + 8 * 40)
        value = struct.unpack("<Q", f.read(8))[0]
        f.seek(table + 8 * 40)
        f.write(struct.pack("<Q", value + 5))
    ix = seqseek.EntryIndex(ix.path)
    with pytest.raises(seqseek.DamagedIndexError, match=r"is damaged at entry 41: .*rebuild it"):
        ix[40]
    assert not issubclass(seqseek.DamagedIndexError, seqseek.StaleIndexError)


@pytest.mark.parametrize("text,name,call,kind", [
    ("@r1\nAC\n+\nII\n", "r.fq", lambda ix: ix.length(0), "fastq"),
    ("@r1\nAC\n+\nII\n", "r.fq", lambda ix: ix.sequence(0), "fastq"),
    ("k1\tv1\n", "t.tsv", lambda ix: ix.sequence("k1"), "table"),
    (">a\nAC\n", "s.fa", lambda ix: ix.fastq("a"), "fasta"),
])
def test_a_call_of_the_wrong_kind_is_a_type_error_naming_the_kind(tmp_path, text, name, call, kind):
    path = tmp_path / name
    path.write_text(text)
    ix = seqseek.index(path)
    with pytest.raises(TypeError, match=f"is a {kind} entry") as caught:
        call(ix)
    assert isinstance(caught.value, seqseek.WrongKindError)
    assert not isinstance(caught.value, seqseek.StaleIndexError)
