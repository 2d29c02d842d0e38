"""seqseek.dask on a LocalCluster of worker processes: a per-read computation (length and GC
count) over a FASTQ file of many reads and over the references of a BAM file equals the serial
result, read by pysam."""
import logging
import os
import random
import subprocess

import numpy as np
import pysam
import pytest

import seqseek

sd = pytest.importorskip("seqseek.dask")
distributed = pytest.importorskip("distributed")

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")  # tornado, in distributed

# A million reads, as the use asks; a tenth under the sanitizer pass (whose interpreter and
# workers run the instrumented library), to keep it well under a minute on two cores.
READS = 100_000 if "libasan" in os.environ.get("LD_PRELOAD", "") else 1_000_000


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as c:
        yield c


def write_reads(path, count):
    """A FASTQ file of `count` reads of 1 to 60 bases, with a comment after every other name."""
    rng = random.Random(11)
    pool = "".join(rng.choice("ACGTN") for _ in range(1 << 16))
    quals = "".join(chr(33 + rng.randrange(41)) for _ in range(1 << 16))
    with open(path, "w") as f:
        for start in range(0, count, 1 << 16):
            chunk = []
            for i in range(start, min(count, start + (1 << 16))):
                n, a = 1 + i * 7919 % 60, i * 104729 % ((1 << 16) - 60)
                chunk.append(f"@r{i}{' c=1' if i % 2 else ''}\n{pool[a:a + n]}\n+\n"
                             f"{quals[a:a + n]}\n")
            f.write("".join(chunk))
    return path


def length_and_gc(sequence):
    return len(sequence), sequence.count("G") + sequence.count("C")


def test_per_read_lengths_and_gc_of_a_large_fastq_equal_the_serial_loop(client, tmp_path):
    fq = write_reads(tmp_path / "reads.fq", READS)
    ix = seqseek.index(fq)
    with pysam.FastxFile(str(fq)) as reads:
        serial = [(r.name, *length_and_gc(r.sequence)) for r in reads]
    assert len(serial) == READS

    spread = sd.map_entries(lambda read: (read[0], len(read[1]),
                                          read[1].count("G") + read[1].count("C")), ix, 8)
    assert spread.npartitions == 8
    assert client.compute(spread).result() == serial

    lengths = client.compute(sd.features(ix, "Length", 8)).result()
    assert lengths.tolist() == [n for _, n, _ in serial]


def write_bam(folder):
    """A sorted, indexed BAM of three references, with reads at and across the 5 kb piece
    boundaries, a placed read that is unmapped and reads without a reference."""
    rng = random.Random(12)
    refs = [("chr1", 50_000), ("chr2", 20_000), ("chrM", 7)]
    lines = ["@HD\tVN:1.6\tSO:coordinate\n"] + [f"@SQ\tSN:{n}\tLN:{l}\n" for n, l in refs]
    reads = []
    for name, length in refs:
        starts = [rng.randrange(length) for _ in range(length // 25)]
        starts += [s for k in range(0, length, 5000) for s in (k, k, k - 1, k - 60) if s >= 0]
        for i, start in enumerate(starts):
            n = rng.randint(1, 80)
            seq = "".join(rng.choice("ACGT") for _ in range(n))
            reads.append((name, start, f"{name}_{i}\t{16 * (i % 2)}\t{name}\t{start + 1}\t60\t"
                                       f"{n}M\t*\t0\t0\t{seq}\t*\n"))
    reads.append(("chr2", 12_000, "placed_unmapped\t4\tchr2\t12001\t0\t*\t*\t0\t0\tACGTT\t*\n"))
    order = {name: k for k, (name, _) in enumerate(refs)}
    reads.sort(key=lambda r: (order[r[0]], r[1]))
    lines += [line for _, _, line in reads]
    lines += [f"unplaced{i}\t4\t*\t0\t0\t*\t*\t0\t0\tGGCC\t*\n" for i in range(3)]
    sam = folder / "reads.sam"
    sam.write_text("".join(lines))
    bam = folder / "reads.bam"
    subprocess.run(["samtools", "sort", "-o", str(bam), str(sam)], check=True,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["samtools", "index", str(bam)], check=True)
    return bam


def test_per_read_work_over_the_pieces_of_a_bam_equals_the_serial_result(client, tmp_path):
    al = seqseek.Alignments(write_bam(tmp_path))
    with pysam.AlignmentFile(al.path) as f:
        peer = [length_and_gc(r.query_sequence) for name, _ in al.references
                for r in f.fetch(name)]
    serial = []
    for name, _ in al.references:
        count = len(al.starts(name)[0])
        serial += [length_and_gc(s) for s in
                   al.features(name, np.arange(count), ["Sequence"])["Sequence"]]
    assert serial == peer

    def per_read(alignments, reference, start, end):
        sequences = sd.piece_features(alignments, reference, start, end, "Sequence")["Sequence"]
        return [(len(s), s.count("G") + s.count("C")) for s in sequences]

    assert sd.pieces(al, 5000) == (
        [("chr1", k, k + 5000) for k in range(0, 50_000, 5000)]
        + [("chr2", k, k + 5000) for k in range(0, 20_000, 5000)] + [("chrM", 0, 7)])
    spread = sd.map_alignments(per_read, al, 5000)
    assert spread.npartitions == 15
    assert [r for piece in client.compute(spread).result() for r in piece] == serial
    # The default pieces: 16 over the genome, each reference in at least one.
    assert [r for piece in sd.map_alignments(per_read, al.path).compute() for r in piece] == serial
