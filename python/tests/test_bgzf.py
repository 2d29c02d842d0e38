"""Indexes of BGZF files: entries, reads and FASTA regions equal those of the plain file, the
spans are virtual offsets, and a rewritten .gz is reported."""
import random
import shutil
import subprocess

import pysam
import pytest
from pysam.libcbgzf import BGZFile

import seqseek

# bgzip fills each block with this many bytes of text.
BLOCK_TEXT = 0xFF00


def fastq_text():
    rng = random.Random(16)
    reads = []
    for r in range(1200):
        n = rng.randint(20, 400)
        seq = "".join(rng.choice("ACGTN") for _ in range(n))
        qual = "".join(chr(33 + rng.randrange(41)) for _ in range(n))
        reads.append(f"@read{r}{'' if r % 3 else ' lane=1'}\n{seq}\n+\n{qual}\n")
    return "".join(reads).encode()


def fasta_text():
    rng = random.Random(17)
    out = []
    for e, (length, width) in enumerate([(200000, 60), (61, 60), (1, 60), (130001, 70)]):
        seq = "".join(rng.choice("ACGT") for _ in range(length))
        out.append(f">chr{e + 1} entry {e}\n")
        out.extend(seq[k:k + width] + "\n" for k in range(0, length, width))
    return "".join(out).encode()


def bgzip(path, *options):
    subprocess.run(["bgzip", "-k", *options, str(path)], check=True)
    return path.with_name(path.name + ".gz")


@pytest.fixture(params=["fastq", "fasta"])
def both(request, tmp_path):
    """(plain index, index of its BGZF copy) of a file whose entries cross block boundaries."""
    plain = tmp_path / ("reads.fq" if request.param == "fastq" else "genome.fa")
    plain.write_bytes(fastq_text() if request.param == "fastq" else fasta_text())
    return seqseek.index(plain), seqseek.index(bgzip(plain))


def test_entries_equal_the_plain_files(both):
    plain, gz = both
    assert len(gz) == len(plain)
    assert list(gz.keys()) == list(plain.keys())
    assert [gz[k] for k in range(len(gz))] == [plain[k] for k in range(len(plain))]
    assert gz[-1] == plain[-1] and gz[5:9] == plain[5:9]
    for key in list(plain.keys())[::97]:
        assert gz[key] == plain[key]
        assert gz.find(key) == plain.find(key)


def test_spans_are_virtual_offsets(both):
    plain, gz = both
    spans = gz.spans
    assert spans.shape == plain.spans.shape
    assert int(spans[-1, 1]) >> 16 > 0  # the text runs over several blocks
    with BGZFile(gz.source, "rb") as f:
        for k in range(0, len(gz), max(1, len(gz) // 40)):
            f.seek(int(spans[k, 0]))
            assert f.read(len(plain[k])) == plain[k], k


def test_fastq_reads_equal_the_plain_files(tmp_path):
    fq = tmp_path / "reads.fq"
    fq.write_bytes(fastq_text())
    plain, gz = seqseek.index(fq), seqseek.index(bgzip(fq))
    for k in range(len(plain)):
        assert gz.fastq(k) == plain.fastq(k)
    assert gz.fastq("read0") == plain.fastq("read0")


def regions(length):
    """0-based [start, end) regions: the ends, across the block boundaries, past the end."""
    spans = [(0, 1), (length - 1, length), (0, length), (length // 2, length + 100)]
    for pos in range(BLOCK_TEXT, length, BLOCK_TEXT):
        spans += [(pos - 70, pos + 70), (pos, pos + 70000)]
    return spans


@pytest.mark.parametrize("gzi_given", [True, False], ids=["gzi from bgzip -i", "gzi built"])
def test_fasta_regions_equal_the_plain_file_and_pysam(tmp_path, gzi_given):
    fa = tmp_path / "genome.fa"
    fa.write_bytes(fasta_text())
    gz = bgzip(fa, *(["-i"] if gzi_given else []))
    plain, ix = seqseek.index(fa), seqseek.index(gz)
    peer = tmp_path / "peer"
    peer.mkdir()
    shutil.copyfile(gz, peer / gz.name)  # pysam writes its own .fai and .gzi
    with pysam.FastaFile(str(peer / gz.name)) as fasta:
        for key in plain.keys():
            assert ix.length(key) == plain.length(key) == fasta.get_reference_length(key)
            for start, end in regions(plain.length(key)):
                expected = fasta.fetch(key, start, end)
                assert ix.sequence(key, start, end) == plain.sequence(key, start, end) == expected, \
                    (key, start, end)
    assert gz.with_name(gz.name + ".gzi").exists()


def test_narrow_offsets_are_refused(tmp_path):
    fq = tmp_path / "reads.fq"
    fq.write_bytes(fastq_text())
    with pytest.raises(seqseek.ModuleError) as raised:
        seqseek.index(bgzip(fq), wide=False)
    assert raised.value.identifier == "zymbra:entrymap:CompressedNeedsWideOffsets"
    assert not (tmp_path / "reads.fq.gz.idx").exists()


def test_a_block_appended_to_the_source_is_reported(tmp_path):
    fq = tmp_path / "reads.fq"
    fq.write_bytes(fastq_text())
    gz = bgzip(fq)
    ix = seqseek.index(gz)
    assert ix[3] == seqseek.index(fq)[3]
    extra = subprocess.run(["bgzip", "-c"], input=b"@extra\nAC\n+\nII\n", capture_output=True,
                           check=True).stdout
    with open(gz, "ab") as f:
        f.write(extra)
    with pytest.raises(seqseek.StaleIndexError, match="rebuild the index"):
        seqseek.EntryIndex(ix.path)
