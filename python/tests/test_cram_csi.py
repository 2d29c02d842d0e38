"""Alignments on CRAM and CSI files beside pysam, reading the same files."""
import os
import shutil
import subprocess

import numpy as np
import pysam
import pytest

import seqseek

SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "alignport", "data",
                      "convert_sample.sam")


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The sample sorted into a BAM with a CSI, a FASTA of its references, and a CRAM made
    against that FASTA with its CRAI; the FASTA is then moved, so that only reference= finds
    it. REF_PATH names an empty folder, so that htslib never looks on the network."""
    d = tmp_path_factory.mktemp("cram")
    os.environ["REF_PATH"] = str(d / "none" / "%s")
    rng = np.random.default_rng(5)
    with open(d / "ref.fa", "w") as f:
        for name in ("chr1", "chr2"):
            seq = "".join(rng.choice(list("ACGT"), 20000))
            f.write(f">{name}\n" + "\n".join(seq[i:i + 60] for i in range(0, 20000, 60)) + "\n")
    bam, cram = str(d / "s.bam"), str(d / "s.cram")
    subprocess.run(["samtools", "sort", "-o", bam, SAMPLE], check=True, capture_output=True)
    subprocess.run(["samtools", "index", "-c", bam], check=True)
    subprocess.run(["samtools", "view", "-C", "-T", str(d / "ref.fa"), "-o", cram, bam],
                   check=True)
    subprocess.run(["samtools", "index", cram], check=True)
    shutil.move(d / "ref.fa", d / "moved.fa")
    os.remove(d / "ref.fa.fai")
    return {"bam": bam, "cram": cram, "fasta": str(d / "moved.fa"), "dir": d}


def test_csi_is_found_beside_the_bam_and_answers_as_pysam(files):
    al = seqseek.Alignments(files["bam"])
    assert al.index_path == files["bam"] + ".csi"
    with pysam.AlignmentFile(files["bam"]) as theirs:
        for ref in ("chr1", "chr2"):
            starts, ends = al.starts(ref)
            reads = list(theirs.fetch(ref))
            assert starts.tolist() == [r.reference_start for r in reads]
            assert ends.tolist() == [r.reference_end or r.reference_start + 1 for r in reads]


def test_cram_with_its_reference_answers_as_pysam(files):
    al = seqseek.Alignments(files["cram"], reference=files["fasta"])
    assert al.index_path == files["cram"] + ".crai"
    with pysam.AlignmentFile(files["cram"], reference_filename=files["fasta"]) as theirs:
        reads = list(theirs.fetch("chr2"))
        starts, _ = al.starts("chr2")
        assert starts.tolist() == [r.reference_start for r in reads]
        got = al.features("chr2", range(len(reads)), ["Sequence", "MappingQuality"])
        assert got["Sequence"] == [r.query_sequence for r in reads]
        assert got["MappingQuality"].tolist() == [r.mapping_quality for r in reads]
    assert al.counts.tolist() == [20, 20]
    assert "REF_PATH" in os.environ and "seqseek-ref" not in os.environ["REF_PATH"]
    out = al.write_sam(str(files["dir"] / "region.sam"), "chr1:1-7000", header=False)
    expected = pysam.view("-T", files["fasta"], files["cram"], "chr1:1-7000")
    assert open(out).read() == expected


def test_cram_without_its_reference_is_refused(files):
    al = seqseek.Alignments(files["cram"])  # the header needs no reference
    assert al.references == [("chr1", 20000), ("chr2", 20000)]
    with pytest.raises(seqseek.ModuleError):
        al.starts("chr1")
    with pytest.raises(FileNotFoundError):
        seqseek.Alignments(files["cram"], reference=str(files["dir"] / "nothing.fa"))


def test_sort_index_and_convert_take_cram(files):
    d = files["dir"]
    sorted_bam = seqseek.sort_bam(files["cram"], str(d / "again"), reference=files["fasta"])
    assert pysam.view(sorted_bam) == pysam.view("-T", files["fasta"], files["cram"])
    crai = seqseek.index_bam(files["cram"], str(d / "ours.crai"))
    assert crai.endswith(".crai") and os.path.getsize(crai) > 0
    csi = seqseek.index_bam(sorted_bam, csi=True)
    assert csi == sorted_bam + ".csi"
    assert seqseek.Alignments(sorted_bam, csi).starts("chr1")[0].size == 20
    fq = seqseek.convert(files["cram"], str(d / "reads.fq"), reference=files["fasta"])
    theirs = subprocess.run(["samtools", "fastq", "--reference", files["fasta"], files["cram"]],
                            check=True, capture_output=True, text=True).stdout
    assert open(fq).read() == theirs
