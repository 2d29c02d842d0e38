import os
import shutil
import subprocess

import numpy as np
import pysam
import pytest

import seqseek
from conftest import data

SORTED_BAMS = ["range.bam", "mpileup/small.bam", "colons.bam"]


def indexed_copy(htslib_test, tmp_path, name):
    copy = tmp_path / name.replace("/", "_")
    shutil.copyfile(htslib_test / name, copy)
    assert seqseek.index_bam(copy) == str(copy) + ".bai"
    return copy


@pytest.fixture(params=SORTED_BAMS)
def bam(request, htslib_test, tmp_path):
    """A sorted BAM file of htslib's tests, copied and indexed by the package."""
    return indexed_copy(htslib_test, tmp_path, request.param)


def bam_endpos(read):
    """htslib's bam_endpos: pysam's reference_end, or the start + 1 where pysam has none (a
    record without CIGAR, or unmapped; one whose CIGAR covers no reference base has it)."""
    return read.reference_end if read.reference_end is not None else read.reference_start + 1


def pysam_quality(read):
    if read.query_qualities is None:
        return chr(0xFF + 33) * read.query_length  # absent qualities, as the module gives them
    return "".join(chr(q + 33) for q in read.query_qualities)


def test_references_header_and_counts_match_pysam(bam):
    al = seqseek.Alignments(bam)
    with pysam.AlignmentFile(str(bam)) as f:
        assert al.references == list(zip(f.references, f.lengths))
        assert al.header == f.text
        stats = {s.contig: s.total for s in f.get_index_statistics()}
        assert al.counts.tolist() == [stats.get(name, 0) for name in f.references]
        assert al.unplaced == f.nocoordinate
    assert al.is_sorted


def test_starts_and_features_match_pysam(bam):
    al = seqseek.Alignments(bam)
    names = ["Flag", "Position", "MappingQuality", "EndPosition", "Signature", "Sequence",
             "Header", "Quality", "MatePosition", "MateIndex", "QueryLength"]
    with pysam.AlignmentFile(str(bam)) as f:
        for number, (ref, _) in enumerate(al.references):
            reads = list(f.fetch(ref))
            starts, ends, flags = al.starts(ref, flags=True)
            assert starts.dtype == np.uint32 and ends.dtype == np.uint32
            assert starts.tolist() == [r.reference_start for r in reads]
            assert ends.tolist() == [bam_endpos(r) for r in reads]
            assert flags.tolist() == [r.flag for r in reads]
            assert al.starts(number)[0].tolist() == starts.tolist()
            if not reads:
                continue
            picked = sorted({0, len(reads) // 2, len(reads) - 1})
            got = al.features(number, picked[::-1], names)
            chosen = [reads[k] for k in picked[::-1]]
            assert got["Flag"].tolist() == [r.flag for r in chosen]
            assert got["Position"].tolist() == [r.reference_start for r in chosen]
            assert got["EndPosition"].tolist() == [bam_endpos(r) for r in chosen]
            # Any negative mate position (a damaged one too) is "none".
            assert got["MatePosition"].tolist() == [max(r.next_reference_start, -1)
                                                    for r in chosen]
            assert got["MateIndex"].tolist() == got["MatePosition"].tolist()
            assert got["QueryLength"].tolist() == [r.query_length for r in chosen]
            assert all(got[n].dtype == np.int64 for n in ["Position", "EndPosition",
                                                          "MatePosition", "QueryLength"])
            assert got["MappingQuality"].tolist() == [r.mapping_quality for r in chosen]
            assert got["Signature"] == [r.cigarstring or "*" for r in chosen]
            assert got["Sequence"] == [r.query_sequence or "" for r in chosen]
            assert got["Header"] == [r.query_name for r in chosen]
            assert got["Quality"] == [pysam_quality(r) for r in chosen]


def test_features_of_every_alignment_of_a_reference(htslib_test, tmp_path):
    bam = tmp_path / "range.bam"
    shutil.copyfile(htslib_test / "range.bam", bam)
    bai = seqseek.index_bam(bam, tmp_path / "other.bai")
    al = seqseek.Alignments(bam, bai)
    ref = max(al.references, key=lambda r: al.counts[al.reference_number(r[0])])[0]
    n = len(al.starts(ref)[0])
    got = al.features(ref, range(n), "EndPosition")
    with pysam.AlignmentFile(str(bam), index_filename=bai) as f:
        expected = [bam_endpos(r) for r in f.fetch(ref)]
    assert got["EndPosition"].tolist() == expected


@pytest.mark.parametrize("ref, error", [("no_such_ref", KeyError), (99, IndexError),
                                        (-1, IndexError), (1.5, TypeError)])
def test_a_reference_that_is_not_there(bam, ref, error):
    with pytest.raises(error):
        seqseek.Alignments(bam).starts(ref)


def test_ordinals_outside_the_reference_are_refused(bam):
    al = seqseek.Alignments(bam)
    n = len(al.starts(0)[0])
    with pytest.raises(IndexError):
        al.features(0, [n], ["Flag"])
    with pytest.raises(IndexError):
        al.features(0, [-1], ["Flag"])


def test_a_missing_index_is_a_module_error(htslib_test, tmp_path):
    bam = tmp_path / "range.bam"
    shutil.copyfile(htslib_test / "range.bam", bam)
    with pytest.raises(seqseek.ModuleError) as err:
        seqseek.Alignments(bam).starts(0)
    assert err.value.identifier == "zymbra:alignport:BAMIndexMissing"


def _sorted_bam(tmp_path, name, records_on_chr1):
    """A sorted, indexed BAM over chr1 and chr2 whose first records are those of any other."""
    lines = ["@HD\tVN:1.6\tSO:coordinate", "@SQ\tSN:chr1\tLN:100000", "@SQ\tSN:chr2\tLN:100000"]
    for ref, count in (("chr1", records_on_chr1), ("chr2", 20)):
        lines += [f"{ref}_{i}\t0\t{ref}\t{1 + 9 * i}\t30\t4M\t*\t0\t0\tACGT\tIIII"
                  for i in range(count)]
    sam = tmp_path / (name + ".sam")
    sam.write_text("\n".join(lines) + "\n")
    bam = seqseek.sam_to_bam(sam, tmp_path / (name + ".bam"))
    return bam, seqseek.index_bam(bam)


def _reference_count_zero(bai):
    data = bytearray(open(bai, "rb").read())
    data[4:8] = bytes(4)
    return bytes(data)


MISMATCH = ("zymbra:alignport:CorruptedBAMFile", "BAI index does not match the BAM file.")
UNUSABLE = ("zymbra:alignport:BAMIndexMissing",
            "BAM indexing file (BAI) is not available or is corrupt.")


@pytest.mark.parametrize("other_bai, error", [
    (lambda own, shorter: open(shorter, "rb").read(), MISMATCH),
    (lambda own, shorter: _reference_count_zero(own), MISMATCH),
    (lambda own, shorter: open(own, "rb").read()[:30], UNUSABLE),
], ids=["another_files_that_stops_short", "reference_count_zero", "cut"])
def test_an_index_that_is_not_the_files_is_refused(tmp_path, other_bai, error):
    bam, own = _sorted_bam(tmp_path, "full", 60)
    _, shorter = _sorted_bam(tmp_path, "shorter", 30)
    assert len(seqseek.Alignments(bam, own).starts("chr1")[0]) == 60
    bai = tmp_path / "other.bai"
    bai.write_bytes(other_bai(own, shorter))
    with pytest.raises(seqseek.ModuleError) as err:
        seqseek.Alignments(bam, bai).starts("chr1")
    assert (err.value.identifier, err.value.message) == error


def test_sam_to_sorted_indexed_bam_and_back(tmp_path):
    sam = tmp_path / "sample.sam"
    shutil.copyfile(data("alignport", "data", "convert_sample.sam"), sam)
    bam = seqseek.sam_to_bam(sam)
    assert bam == str(tmp_path / "sample.bam")
    sorted_bam = seqseek.sort_bam(bam)
    assert sorted_bam == str(tmp_path / "sample.sorted.bam")
    seqseek.index_bam(sorted_bam)
    al = seqseek.Alignments(sorted_bam)
    assert al.is_sorted
    with pysam.AlignmentFile(str(sam)) as f:
        records = list(f)
    assert int(al.counts.sum()) + al.unplaced == len(records)

    fastq = seqseek.convert(bam, tmp_path / "picked.fq", select=[0, 2], as_stored=True)
    with pysam.FastxFile(fastq) as fq:
        assert [r.name for r in fq] == [records[0].query_name, records[2].query_name]
    with pytest.raises(ValueError):
        seqseek.convert(bam, tmp_path / "bad.fq", select=[2, 2])
    with pytest.raises(ValueError):
        seqseek.convert(bam, tmp_path / "out.txt")


def test_write_sam_gives_a_file_pysam_reads(htslib_test, tmp_path):
    bam = indexed_copy(htslib_test, tmp_path, "range.bam")
    al = seqseek.Alignments(bam)
    ref, length = al.references[0]
    out = al.write_sam(tmp_path / "region.sam", f"{ref}:1-{length}")
    with pysam.AlignmentFile(out) as got, pysam.AlignmentFile(str(bam)) as f:
        assert [r.query_name for r in got] == [r.query_name for r in f.fetch(ref)]
    al.write_sam(out, ref, header=False)
    with pysam.AlignmentFile(out) as got:
        assert sum(1 for _ in got) == 2 * al.counts[0]


# Records whose positions and lengths the module's columns cannot hold or give differently:
# a read of 70,000 bases, an unmapped read placed at its mate with a CIGAR, mates missing.
LONG = "A" * 70000
EDGE_SAM = f"""@SQ\tSN:chr1\tLN:200000
long\t0\tchr1\t11\t60\t70000M\t*\t0\t0\t{LONG}\t*
pair\t73\tchr1\t101\t60\t10M\t=\t101\t0\tACGTACGTAC\tIIIIIIIIII
pair\t133\tchr1\t101\t0\t5M5S\t=\t101\t0\tTTTTTGGGGG\tIIIIIIIIII
clip\t0\tchr1\t201\t60\t3S4I\t*\t0\t0\tACGTACG\tIIIIIII
"""


@pytest.fixture
def edge_bam(tmp_path):
    sam = tmp_path / "edge.sam"
    sam.write_text(EDGE_SAM)
    bam = seqseek.sort_bam(seqseek.sam_to_bam(sam))
    seqseek.index_bam(bam)
    return bam


def test_positions_and_lengths_past_the_module_columns_match_pysam(edge_bam):
    al = seqseek.Alignments(edge_bam)
    names = ["Flag", "Position", "EndPosition", "MatePosition", "QueryLength", "Header"]
    starts, ends = al.starts("chr1")
    got = al.features("chr1", range(len(starts)), names)
    got_raw = seqseek.call("alignport", "getfeaturesinrefbyindex", str(edge_bam),
                           al.index_path, ["QueryLength"], 0,
                           np.arange(1, len(starts) + 1, dtype=np.int32),
                           starts.astype(np.int32), nargout=1)
    with pysam.AlignmentFile(str(edge_bam)) as f:
        reads = list(f.fetch("chr1"))
    assert got["Header"] == [r.query_name for r in reads]
    assert starts.tolist() == got["Position"].tolist() == [r.reference_start for r in reads]
    assert ends.tolist() == got["EndPosition"].tolist() == [bam_endpos(r) for r in reads]
    assert got["MatePosition"].tolist() == [r.next_reference_start for r in reads]
    assert got["QueryLength"].tolist() == [r.query_length for r in reads]
    assert 70000 in got["QueryLength"] and 65535 in got_raw  # the module's column saturates
    unmapped = [k for k, r in enumerate(reads) if r.is_unmapped][0]
    assert ends[unmapped] == starts[unmapped] + 1 and got["Flag"][unmapped] & 4


def test_references_membership_and_lengths(edge_bam):
    al = seqseek.Alignments(edge_bam)
    assert "chr1" in al and "chr2" not in al and 0 not in al
    assert al.lengths.tolist() == [200000] and al.lengths.dtype == np.int64


def test_construction_fails_on_a_file_that_cannot_be_read(edge_bam, tmp_path):
    with pytest.raises(FileNotFoundError, match="missing.bam"):
        seqseek.Alignments(tmp_path / "missing.bam")
    with pytest.raises(IsADirectoryError):
        seqseek.Alignments(tmp_path)
    with pytest.raises(FileNotFoundError, match="none.bai"):
        seqseek.Alignments(edge_bam, tmp_path / "none.bai")
    text = tmp_path / "text.bam"
    text.write_text("not a BAM file\n")
    with pytest.raises(seqseek.ModuleError):
        seqseek.Alignments(text)


# Reads that samtools fastq turns around, drops, renames or reorders: reverse strand (also
# unmapped), secondary, supplementary, without bases, without qualities, both ends of pairs (the
# second end before the first), single ends, IUPAC codes.
ORIENTATION_SAM = """@SQ\tSN:c\tLN:1000
r1\t99\tc\t10\t30\t5M\t=\t50\t45\tACGTT\tIIIII\tRG:Z:x
r1\t147\tc\t50\t30\t5M\t=\t10\t-45\tGGGAA\tABCDE
r2\t0\tc\t20\t30\t3M\t*\t0\t0\tACG\t*
r3\t16\tc\t30\t30\t21M\t*\t0\t0\tACGTRYKMSWBDHVNACGTNA\t123456789012345678901
r4\t256\tc\t40\t30\t4M\t*\t0\t0\tAACC\t1234
r5\t2048\tc\t40\t30\t4M\t*\t0\t0\tAACC\t1234
r6\t4\t*\t0\t0\t*\t*\t0\t0\tACGN\t!!!!
r7\t20\tc\t30\t30\t*\t*\t0\t0\tACGTM\t12345
r8\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*
r9\t65\tc\t60\t30\t2M\t*\t0\t0\tAC\tII
r9\t129\tc\t60\t30\t2M\t*\t0\t0\tGG\tII
r10\t193\tc\t60\t30\t2M\t*\t0\t0\tAC\tII
p1\t161\tc\t70\t30\t3M\t=\t70\t0\tACG\tIII
p1\t81\tc\t70\t30\t3M\t=\t70\t0\tTTG\tABC
p2\t129\tc\t80\t30\t3M\t*\t0\t0\tACG\tIII
p3\t65\tc\t80\t30\t3M\t*\t0\t0\tACG\tIII
"""


def samtools(*args):
    return subprocess.run(["samtools", *args], check=True, capture_output=True).stdout


@pytest.fixture(params=["orientation.sam", "range.bam", "ce#supp.sam", "c1#noseq.sam"])
def reads_file(request, htslib_test, tmp_path):
    path = tmp_path / request.param.replace("#", "_")
    if request.param == "orientation.sam":
        path.write_text(ORIENTATION_SAM)
    else:
        shutil.copyfile(htslib_test / request.param, path)
    return path


@pytest.mark.parametrize("kind, suffix", [("fastq", ".fq"), ("fasta", ".fa")])
def test_fastq_and_fasta_hold_the_reads_as_samtools_writes_them(reads_file, kind, suffix):
    bam = reads_file.with_suffix(".bam")
    if reads_file.suffix == ".sam":
        seqseek.sam_to_bam(reads_file, bam)
    out = seqseek.convert(bam, str(reads_file.with_suffix(suffix)))
    assert open(out, "rb").read() == samtools(kind, str(bam))


def test_select_keeps_chosen_records_and_as_stored_the_module_copy(tmp_path):
    sam = tmp_path / "o.sam"
    sam.write_text(ORIENTATION_SAM)
    bam = seqseek.sam_to_bam(sam)
    picked = seqseek.convert(bam, tmp_path / "picked.fq", select=[1, 3, 4, 8])
    assert open(picked).read() == "@r1/2\nTTCCC\n+\nEDCBA\n@r3\n" + open(
        seqseek.convert(bam, tmp_path / "all.fq")).read().split("@r3\n", 1)[1].split("@r6")[0]
    stored = seqseek.convert(bam, tmp_path / "stored.fq", as_stored=True)
    with pysam.FastxFile(stored) as fq:
        records = list(fq)
    with pysam.AlignmentFile(str(bam)) as f:
        every = list(f)
    assert [r.name for r in records] == [r.query_name for r in every]
    assert records[1].sequence == "GGGAA"  # as stored, not turned around


def test_a_failed_export_keeps_the_previous_output(tmp_path):
    out = tmp_path / "reads.fq"
    out.write_bytes(b"previous\n")
    broken = tmp_path / "broken.sam"
    broken.write_text("@SQ\tSN:c\tLN:10\nr1\t0\tc\t1\t30\t2M\t*\t0\t0\tAC\tII\nr2\tx\n")
    with pytest.raises(ValueError, match="broken.sam: record 2 cannot be read"):
        seqseek.convert(broken, out)
    text = tmp_path / "text.sam"
    text.write_bytes(b"\x00\x01binary")
    with pytest.raises(ValueError, match="not a SAM or BAM file"):
        seqseek.convert(text, out)
    with pytest.raises(ValueError, match="is the input file"):
        seqseek.convert(broken, broken, output_format="fastq")
    assert out.read_bytes() == b"previous\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["broken.sam", "reads.fq", "text.sam"]


@pytest.mark.parametrize("target, error, reason", [
    ("no/such/folder/x", FileNotFoundError, "No such file or directory"),
    ("/sys/x", PermissionError, "Permission denied"),
])
def test_a_refused_output_names_its_path_and_the_reason(tmp_path, target, error, reason):
    sam = tmp_path / "o.sam"
    sam.write_text(ORIENTATION_SAM)
    bam = seqseek.sam_to_bam(sam)
    where = target if target.startswith("/") else str(tmp_path / target)
    calls = [lambda: seqseek.sam_to_bam(sam, where + ".bam"),
             lambda: seqseek.convert(bam, where + ".fq"),
             lambda: seqseek.convert(bam, where + ".fq", as_stored=True),
             lambda: seqseek.index(sam, where + ".idx")]
    for make in calls:
        with pytest.raises(error) as e:
            make()
        assert isinstance(e.value, seqseek.FileError) and e.value.filename.startswith(where)
        assert str(e.value).startswith(f"cannot create {e.value.filename}: {reason}")
        assert e.value.strerror == reason
    assert not os.path.exists(where + ".bam")
