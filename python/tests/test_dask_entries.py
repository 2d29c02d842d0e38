"""seqseek.dask on one process (Dask's synchronous scheduler): partitions of about equal bytes,
entries and feature columns equal to the serial reads of every kind of file, plain and BGZF,
and errors for what a partition cannot compute or a file that changed."""
import os
import pickle
import random
import subprocess
import sys

import numpy as np
import pytest

import seqseek

sd = pytest.importorskip("seqseek.dask")

SYNC = {"scheduler": "sync"}


def fastq_bytes(count, seed=5):
    rng = random.Random(seed)
    out = []
    for i in range(count):
        n = rng.randint(1, 300)
        seq = "".join(rng.choice("ACGTN") for _ in range(n))
        qual = "".join(chr(33 + rng.randrange(41)) for _ in range(n))
        out.append(f"@read{i}{' lane=2' if i % 3 else ''}\n{seq}\n+\n{qual}\n")
    return "".join(out).encode()


def fasta_bytes():
    rng = random.Random(6)
    out = []
    for e, length in enumerate([70000, 1, 61, 3000, 150000, 59]):
        seq = "".join(rng.choice("ACGT") for _ in range(length))
        out.append(f">chr{e} entry {e}\n" + "".join(seq[k:k + 60] + "\n"
                                                   for k in range(0, length, 60)))
    return "".join(out).encode()


TABLE = b"#id\tvalue\n" + b"".join(b"g%d\t%d\n" % (i % 50, i) for i in range(400))
FLAT = b"".join(b"ID   e%d\nXX\nSQ   %s\n//\n" % (i, b"ACGT" * (i % 9)) for i in range(300))


def compress(path, tool="bgzip"):
    subprocess.run([tool, "-k", str(path)], check=True)
    return path.with_name(path.name + ".gz")


def bgzip(path):
    return compress(path)


def wrapped_fastq_bytes():
    """FASTQ whose sequences and qualities are wrapped over lines of 60, a quality line
    beginning with "@" among them."""
    rng = random.Random(7)
    out = []
    for i in range(300):
        n = rng.randint(1, 200)
        seq = "".join(rng.choice("ACGT") for _ in range(n))
        qual = "@" + "".join(chr(33 + rng.randrange(41)) for _ in range(n - 1))
        wrap = lambda text: "".join(text[k:k + 60] + "\n" for k in range(0, len(text), 60))
        out.append(f"@w{i}\n{wrap(seq)}+\n{wrap(qual)}")
    return "".join(out).encode()


def serial_entries(ix, kind):
    if kind == "fastq":
        return [(ix.key(i), *ix.fastq(i)[1:]) for i in range(len(ix))]
    return list(ix.values())


# name, content, seqseek.index settings, kind
FILES = {
    "fastq": ("reads.fq", lambda: fastq_bytes(2000), {}, "fastq"),
    "wrapped": ("wrapped.fq", wrapped_fastq_bytes, {}, "fastq"),
    "fasta": ("genome.fa", fasta_bytes, {}, "fasta"),
    "table": ("genes.tsv", lambda: TABLE, {"comment_prefix": "#"}, "table"),
    "mrtab": ("runs.tsv", lambda: TABLE, {"kind": "mrtab", "comment_prefix": "#"}, "mrtab"),
    "flat": ("records.embl", lambda: FLAT, {}, "flat"),
}


@pytest.fixture(params=[(kind, gz) for kind in FILES for gz in (None, "bgzip", "gzip")],
                ids=lambda p: p[0] + (f".{p[1]}" if p[1] else ""))
def indexed(request, tmp_path):
    """(index, the serial entries) of each kind of file, plain, BGZF (several blocks for FASTQ
    and FASTA) and plain gzip; the serial entries are read from the plain file's index."""
    kind, gz = request.param
    name, content, settings, kind = FILES[kind]
    path = tmp_path / name
    path.write_bytes(content())
    plain = seqseek.index(path, **settings)
    ix = seqseek.index(compress(path, gz), **settings) if gz else plain
    return ix, serial_entries(plain, kind)


@pytest.mark.parametrize("npartitions", [1, 3, 8])
def test_entries_equal_the_serial_reads(indexed, npartitions):
    ix, serial = indexed
    bag = sd.entries(ix, npartitions)
    assert bag.npartitions <= npartitions
    assert bag.compute(**SYNC) == serial
    assert sd.map_entries(len, ix, npartitions).compute(**SYNC) == [len(e) for e in serial]


def test_wrapped_fastq_records_as_biopython_reads_them(tmp_path):
    SeqIO = pytest.importorskip("Bio.SeqIO")
    path = tmp_path / "wrapped.fq"
    path.write_bytes(wrapped_fastq_bytes())
    theirs = [(r.id, str(r.seq), 
               "".join(chr(33 + q) for q in r.letter_annotations["phred_quality"]))
              for r in SeqIO.parse(str(path), "fastq")]
    for ix in (seqseek.index(path), seqseek.index(compress(path, "gzip"))):
        assert sd.entries(ix, 3).compute(**SYNC) == theirs


@pytest.mark.parametrize("gz", [False, True])
def test_reads_of_a_partition_cover_entries_larger_and_smaller_than_one_read(tmp_path,
                                                                            monkeypatch, gz):
    fa = tmp_path / "genome.fa"
    fa.write_bytes(fasta_bytes())
    plain = seqseek.index(fa)
    ix = seqseek.index(bgzip(fa)) if gz else plain
    for read_bytes in (1, 100, 4000, 1 << 30):
        monkeypatch.setattr(sd, "_READ_BYTES", read_bytes)
        assert sd.entries(ix, 2).compute(**SYNC) == list(plain.values()), read_bytes


def test_partitions_divide_the_bytes_evenly_and_cover_every_entry(tmp_path):
    fq = tmp_path / "reads.fq"
    fq.write_bytes(fastq_bytes(3000))
    ix = seqseek.index(fq)
    spans = ix.spans.astype(np.int64)
    largest = int((spans[:, 1] - spans[:, 0]).max())
    total = int(spans[-1, 1])
    for n in (1, 2, 7, 64, 5000):
        parts = sd.partitions(ix, n)
        assert parts[0][0] == 0 and parts[-1][1] == len(ix)
        assert all(a < b for a, b in parts) and all(p[1] == q[0] for p, q in zip(parts, parts[1:]))
        assert len(parts) == n if n < 100 else len(parts) <= len(ix)
        shares = [int(spans[b - 1, 1] - spans[a, 0]) for a, b in parts]
        assert max(shares) <= total / n + largest, n

    gz = seqseek.index(bgzip(fq))
    blocks = sd.partitions(gz, 64)
    assert 1 < len(blocks) < 64  # the file's few BGZF blocks bound the cuts
    assert sd.entries(gz, 64).compute(**SYNC) == sd.entries(ix, 5).compute(**SYNC)

    assert sd.partitions(ix) == [(0, len(ix))]  # one per 64 MiB
    with pytest.raises(ValueError, match="npartitions"):
        sd.partitions(ix, 0)


def test_an_index_without_entries(tmp_path):
    empty = tmp_path / "empty.tsv"
    empty.write_bytes(b"#only a comment\n")
    ix = seqseek.index(empty, comment_prefix="#")
    assert sd.partitions(ix, 4) == [(0, 0)]
    assert sd.entries(ix, 4).compute(**SYNC) == []
    assert sd.features(ix, "Bytes", 4).compute(**SYNC).tolist() == []


def test_fastq_keys_are_the_keys_of_the_index(tmp_path):
    headers = [b"@plain", b"@two words", b"@tab\tsep", b"@  lead", b"@", b"@crlf\r", b"@vt\x0bx",
               b"@" + b"k" * 70000 + b" long", b"@nul\x00after", b"@\xff\xfeutf"]
    body = b"".join(h + b"\nAC\n+\n!!\n" for h in headers)
    fq = tmp_path / "odd.fq"
    fq.write_bytes(body + b"@last\r\nGT\r\n+\r\n#$\r\n")
    ix = seqseek.index(fq)
    got = sd.entries(ix, 3).compute(**SYNC)
    assert [k for k, _, _ in got] == [ix.key(i) for i in range(len(ix))]
    assert [g[1:] for g in got] == [ix.fastq(i)[1:] for i in range(len(ix))]
    assert got[-1] == ("last", "GT", "#$")


def test_a_source_cut_short_after_indexing_is_an_error(tmp_path):
    fq = tmp_path / "reads.fq"
    fq.write_bytes(fastq_bytes(500))
    ix = seqseek.index(fq)
    bag = sd.entries(ix, 2)
    os.truncate(fq, fq.stat().st_size // 2)
    with pytest.raises(seqseek.StaleIndexError, match="changed after it was indexed"):
        bag.compute(**SYNC)


def test_the_tasks_carry_paths_and_entry_numbers_not_entries(tmp_path):
    fq = tmp_path / "reads.fq"
    fq.write_bytes(fastq_bytes(3000))
    ix = seqseek.index(fq)
    for collection in (sd.entries(ix, 8), sd.features(ix, "Length", 8)):
        graph = dict(collection.__dask_graph__())
        assert len(pickle.dumps(graph)) < 8 * 1000


@pytest.mark.parametrize("kind", ["fastq", "fasta"])
@pytest.mark.parametrize("gz", [False, True])
def test_lengths_equal_the_serial_feature_column(tmp_path, kind, gz):
    name, content, _, _ = FILES[kind]
    path = tmp_path / name
    path.write_bytes(content())
    plain = seqseek.index(path)
    ix = seqseek.index(bgzip(path)) if gz else plain
    before = os.path.getsize(ix.path)
    spread = sd.features(ix, "Length", 4)
    assert spread.dtype == np.dtype("<u2" if kind == "fastq" else "<u4")
    column = spread.compute(**SYNC)
    assert os.path.getsize(ix.path) == before  # the user's index is not written to
    assert column.tolist() == seqseek.feature(kind, "Length", ix.source, ix.path, ix.spans).tolist()
    sizes = plain.spans[:, 1].astype(np.int64) - plain.spans[:, 0]
    assert sd.features(ix, "Bytes", 4).compute(**SYNC).tolist() == sizes.tolist()


def test_sam_features_of_an_index_of_sam_lines(tmp_path):
    rng = random.Random(9)
    lines = [b"@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100000\n@SQ\tSN:c2\tLN:100000\n"]
    for i in range(600):
        pos, flag = rng.randint(1, 99000), rng.choice([0, 16, 99, 147, 4])
        cigar = rng.choice([b"50M", b"10S40M", b"20M5D30M", b"*"])
        lines.append(b"q%d\t%d\tc%d\t%d\t%d\t%s\t=\t%d\t0\t%s\t*\n"
                     % (i, flag, 1 + i % 2, pos, i % 61, cigar, pos + 100, b"A" * 50))
    sam = tmp_path / "reads.sam"
    sam.write_bytes(b"".join(lines))
    ix = seqseek.index(sam, kind="table", comment_prefix="@")
    assert len(ix) == 600
    for name in ("Flag", "Position", "MappingQuality", "MatePosition", "QueryLength",
                 "EndPosition"):
        serial_column = tmp_path / f"{name}.col"
        serial_column.write_bytes(b"")
        serial = seqseek.feature("sam", name, sam, serial_column, ix.spans)
        assert sd.features(ix, name, 5).compute(**SYNC).tolist() == serial.tolist(), name

    for name in ("MateIndex", "Reference"):
        with pytest.raises(ValueError, match="across the whole file"):
            sd.features(ix, name, 5)
    with pytest.raises(ValueError, match="no feature 'Length' for 'table' files"):
        sd.features(ix, "Length", 5)


def test_importing_seqseek_leaves_dask_unimported():
    code = "import sys, seqseek; print('dask' in sys.modules, 'distributed' in sys.modules)"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True)
    assert run.stdout.split() == ["False", "False"]
