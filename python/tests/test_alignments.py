import shutil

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


def module_end(read):
    """pysam's reference_end, but a CIGAR that covers no reference base ends at the start."""
    if read.cigartuples and not any(op in (0, 2, 3, 7, 8) for op, _ in read.cigartuples):
        return read.reference_start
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
             "Header", "Quality"]
    with pysam.AlignmentFile(str(bam)) as f:
        for number, (ref, _) in enumerate(al.references):
            reads = list(f.fetch(ref))
            starts, ends, flags = al.starts(ref, flags=True)
            assert starts.dtype == np.uint32 and ends.dtype == np.uint32
            assert starts.tolist() == [r.reference_start for r in reads]
            assert ends.tolist() == [module_end(r) for r in reads]
            assert flags.tolist() == [r.flag for r in reads]
            assert al.starts(number)[0].tolist() == starts.tolist()
            if not reads:
                continue
            picked = sorted({0, len(reads) // 2, len(reads) - 1})
            got = al.features(number, picked[::-1], names)
            chosen = [reads[k] for k in picked[::-1]]
            assert got["Flag"].tolist() == [r.flag for r in chosen]
            assert got["Position"].tolist() == [r.reference_start + 1 for r in chosen]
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
        expected = [module_end(r) for r in f.fetch(ref)]
    assert got["EndPosition"].tolist() == expected


@pytest.mark.parametrize("ref, error", [("no_such_ref", KeyError), (99, IndexError),
                                        (-1, IndexError)])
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

    fastq = seqseek.convert(bam, tmp_path / "picked.fq", select=[0, 2])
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
