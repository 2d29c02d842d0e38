"""Indexes of plain gzip files (as gzip and Python's gzip module write them, one member or
several): entries, reads, FASTA regions and feature columns equal those of the plain file, the
spans are positions in the text, and a rewritten .gz is reported."""
import gzip
import random
import subprocess

import pysam
import pytest

import seqseek


def fastq_text():
    """About 1.5 MB of reads (more than one checkpoint interval), some with a comment."""
    rng = random.Random(26)
    reads = []
    for r in range(5000):
        n = rng.randint(20, 400)
        seq = "".join(rng.choices("ACGTN", k=n))
        qual = "".join(rng.choices("!#%&+05:?AEIJ", k=n))
        reads.append(f"@read{r}{'' if r % 3 else ' lane=1'}\n{seq}\n+\n{qual}\n")
    return "".join(reads).encode()


def fasta_text():
    rng = random.Random(27)
    out = []
    for e, (length, width) in enumerate([(1300000, 60), (61, 60), (1, 60), (130001, 70)]):
        seq = "".join(rng.choices("ACGT", k=length))
        out.append(f">chr{e + 1} entry {e}\n")
        out.extend(seq[k:k + width] + "\n" for k in range(0, length, width))
    return "".join(out).encode()


def gzip_members(path, text):
    """Three members and an empty one, as `cat a.gz b.gz` makes them."""
    cuts = [0, len(text) // 3, len(text) // 3, 2 * len(text) // 3, len(text)]
    path.write_bytes(b"".join(gzip.compress(text[a:b]) for a, b in zip(cuts, cuts[1:])))
    return path


@pytest.fixture(params=["fastq", "fasta"])
def both(request, tmp_path):
    """(index of the plain file, index of its gzip copy)."""
    plain = tmp_path / ("reads.fq" if request.param == "fastq" else "genome.fa")
    plain.write_bytes(fastq_text() if request.param == "fastq" else fasta_text())
    gz = gzip_members(plain.with_name(plain.name + ".gz"), plain.read_bytes())
    return seqseek.index(plain), seqseek.index(gz)


def test_entries_and_spans_equal_the_plain_files(both):
    plain, gz = both
    assert len(gz) == len(plain)
    assert list(gz.keys()) == list(plain.keys())
    assert [gz[k] for k in reversed(range(len(gz)))] == \
        [plain[k] for k in reversed(range(len(plain)))]
    for key in list(plain.keys())[::97]:
        assert gz[key] == plain[key]
    assert (gz.spans == plain.spans).all()  # positions in the text


def test_fastq_reads_and_lengths_equal_the_plain_files(tmp_path):
    fq = tmp_path / "reads.fq"
    fq.write_bytes(fastq_text())
    subprocess.run(["gzip", "-k", str(fq)], check=True)
    plain, gz = seqseek.index(fq), seqseek.index(tmp_path / "reads.fq.gz")
    for k in range(0, len(plain), 7):
        assert gz.fastq(k) == plain.fastq(k)
    want = seqseek.feature("fastq", "Length", fq, plain.path, plain.spans)
    got = seqseek.feature("fastq", "Length", gz.source, gz.path, gz.spans)
    assert list(got) == list(want)


def test_fasta_regions_and_lengths_equal_the_plain_file_and_pysam(tmp_path):
    fa = tmp_path / "genome.fa"
    fa.write_bytes(fasta_text())
    plain = seqseek.index(fa)
    gz = seqseek.index(gzip_members(tmp_path / "genome.fa.gz", fa.read_bytes()))
    with pysam.FastaFile(str(fa)) as fasta:
        for key in plain.keys():
            n = fasta.get_reference_length(key)
            assert gz.length(key) == n
            for start, end in [(0, 1), (n - 1, n), (0, n), (n // 2, n + 100), (n // 3, n // 3 + 9)]:
                assert gz.sequence(key, start, end) == fasta.fetch(key, start, end), (key, start)
    want = seqseek.feature("fasta", "Length", fa, plain.path, plain.spans)
    got = seqseek.feature("fasta", "Length", gz.source, gz.path, gz.spans)
    assert list(got) == list(want)


def test_narrow_offsets_are_refused(tmp_path):
    gz = gzip_members(tmp_path / "reads.fq.gz", fastq_text()[:5000])
    with pytest.raises(seqseek.ModuleError) as raised:
        seqseek.index(gz, wide=False)
    assert raised.value.identifier == "zymbra:entrymap:CompressedNeedsWideOffsets"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["reads.fq.gz"]


def test_a_member_appended_to_the_source_is_reported(tmp_path):
    gz = gzip_members(tmp_path / "reads.fq.gz", fastq_text())
    ix = seqseek.index(gz)
    first = ix[3]
    with open(gz, "ab") as f:
        f.write(gzip.compress(b"@extra\nAC\n+\nII\n"))
    with pytest.raises(seqseek.StaleIndexError, match="rebuild the index"):
        seqseek.EntryIndex(ix.path)
    assert seqseek.index(gz)[3] == first
