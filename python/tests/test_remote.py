"""Files on a web server read at random through seqseek: entries, regions, lengths and BAM starts
over http:// (and s3+http://) equal the local file's; one entry of a large file costs a few
requests and a small share of its bytes; nothing is written to the server's folder, and what
would go beside a remote file goes to the cache folder; a missing file, a stopped server and a
file replaced on the server are errors naming the URL, never a short answer."""
import os
import random
import shutil
import subprocess

import numpy as np
import pytest

import seqseek


@pytest.fixture(autouse=True)
def cache(tmp_path, monkeypatch):
    folder = tmp_path / "cache"
    monkeypatch.setenv("SEQSEEK_CACHE_DIR", str(folder))
    return folder


def fastq_text(count, seed=1):
    rng = random.Random(seed)
    pool = "".join(rng.choice("ACGT") for _ in range(1 << 16))
    quals = "".join(chr(33 + rng.randrange(41)) for _ in range(1 << 16))
    lines = []
    for i in range(count):
        n, a = 50 + i % 100, i * 7919 % ((1 << 16) - 150)
        lines.append(f"@r{i} lane=1\n{pool[a:a + n]}\n+\n{quals[a:a + n]}\n")
    return "".join(lines)


def fasta_text(seed=2):
    rng = random.Random(seed)
    out = []
    for name, length in (("chr1", 200_000), ("chr2", 70_001), ("chrM", 61)):
        seq = "".join(rng.choice("ACGT") for _ in range(length))
        out.append(f">{name}\n" + "".join(seq[k:k + 60] + "\n" for k in range(0, length, 60)))
    return "".join(out)


def publish(nginx, folder, name, text, compress, lookup=True):
    """Writes NAME in `folder` (compressed by bgzip, or by gzip when `compress` says "gzip"),
    indexes it there and links the file, its index and .gzi (and, when asked, the lookup table)
    into the served folder. Returns the local index."""
    path = folder / name
    path.write_text(text)
    if compress:
        subprocess.run(["gzip" if compress == "gzip" else "bgzip", str(path)], check=True)
        path = folder / (name + ".gz")
    ix = seqseek.index(path)
    ix.get("r0")  # builds the lookup table beside the index
    for suffix in ("", ".idx", ".gzi") + ((".idx.lookup",) if lookup else ()):
        f = path.with_name(path.name + suffix)
        if f.exists():
            (nginx.root / f.name).symlink_to(f)
    return ix


def served_files(nginx):
    return sorted(p.name for p in nginx.root.iterdir())


@pytest.mark.parametrize("compress", [None, "bgzf", "gzip"])
def test_fastq_entries_over_http_equal_the_local_ones(nginx, tmp_path, cache, compress):
    """A plain gzip file's checkpoint index is built into the cache too, by one stream of it."""
    local = publish(nginx, tmp_path, "reads.fq", fastq_text(3000), compress, lookup=False)
    name = local.source.rsplit("/", 1)[1]
    before = served_files(nginx)
    remote = seqseek.EntryIndex(nginx.url(name + ".idx"))
    assert remote.source == nginx.url(name)
    assert len(remote) == len(local)
    for key in ("r0", "r1234", "r2999"):
        assert remote[key] == local[key]
    assert remote.fastq(17) == local.fastq(17)
    assert list(remote.keys()) == list(local.keys())
    assert np.array_equal(remote.lengths, local.lengths)
    assert np.array_equal(remote.spans, local.spans)
    # The lookup table of the remote index was built into the cache, not beside it.
    assert served_files(nginx) == before
    assert any(p.name.endswith("-" + name + ".idx.lookup") for p in cache.iterdir())
    if compress == "gzip":
        assert any(p.name.endswith("-reads.fq.gz.gzx") for p in cache.iterdir())


def test_fasta_regions_over_http_equal_samtools_on_the_local_file(nginx, tmp_path, cache):
    local = publish(nginx, tmp_path, "ref.fa", fasta_text(), True)
    remote = seqseek.EntryIndex(nginx.url("ref.fa.gz.idx"))
    for name, begin, end in (("chr1", 0, 100), ("chr1", 123_456, 130_001), ("chr2", 69_990, 70_001),
                             ("chrM", 0, 61)):
        expected = subprocess.run(["samtools", "faidx", local.source,
                                   f"{name}:{begin + 1}-{end}"], capture_output=True,
                                  check=True).stdout.decode().split("\n", 1)[1].replace("\n", "")
        assert remote.sequence(name, begin, end) == expected
    # The .gzi came from the server, and lives on in the cache.
    assert any(p.name.endswith("-ref.fa.gz.gzi") for p in cache.iterdir())


def test_one_entry_of_a_large_file_costs_a_few_requests_and_little_of_it(nginx, tmp_path):
    local = publish(nginx, tmp_path, "big.fq", fastq_text(120_000, seed=3), True)
    size = os.path.getsize(local.source)
    assert size > 8 << 20
    mark = nginx.mark()
    remote = seqseek.EntryIndex(nginx.url("big.fq.gz.idx"))
    assert remote["r77777"] == local["r77777"]
    remote.close()
    requests = nginx.requests(since=mark)
    sent = sum(r.bytes for r in requests)
    print(f"one entry of {size} bytes: {len(requests)} requests, {sent} bytes")
    # Each of the index, its lookup table and the data: its first answer and its last blocks;
    # then a block of the table, the key's line and the entry. What the server sends ahead of
    # each answer into the sockets' buffers counts too, however large the file.
    assert len(requests) <= 10, requests
    assert sent < 4 << 20, requests


def test_alignments_over_http_equal_the_local_ones(nginx, tmp_path):
    rng = random.Random(4)
    lines = ["@HD\tVN:1.6\tSO:coordinate\n", "@SQ\tSN:chr1\tLN:500000\n",
             "@SQ\tSN:chr2\tLN:300000\n"]
    for name, length in (("chr1", 500_000), ("chr2", 300_000)):
        for pos in sorted(rng.randrange(1, length - 100) for _ in range(length // 50)):
            seq = "".join(rng.choice("ACGT") for _ in range(100))
            lines.append(f"q{len(lines)}\t0\t{name}\t{pos}\t{rng.randrange(61)}\t100M\t*\t0\t0\t"
                         f"{seq}\t{'I' * 100}\n")
    bam = tmp_path / "reads.bam"
    subprocess.run(["samtools", "view", "-b", "-o", str(bam), "-"],
                   input="".join(lines).encode(), check=True)
    subprocess.run(["samtools", "index", str(bam)], check=True)
    for f in (bam, tmp_path / "reads.bam.bai"):
        (nginx.root / f.name).symlink_to(f)
    local, remote = seqseek.Alignments(bam), seqseek.Alignments(nginx.url("reads.bam"))
    assert remote.header == local.header
    assert remote.references == local.references
    for ref in ("chr1", "chr2"):
        for a, b in zip(remote.starts(ref), local.starts(ref)):
            assert np.array_equal(a, b)
    wanted = np.arange(0, 5000, 97)
    names = ["Position", "MappingQuality", "Sequence"]
    got, expected = remote.features("chr1", wanted, names), local.features("chr1", wanted, names)
    for name in names:
        assert np.array_equal(np.asarray(got[name]), np.asarray(expected[name]))


def test_a_missing_file_is_a_file_not_found_error_naming_the_url_and_status(nginx, tmp_path):
    url = nginx.url("missing.fq.gz.idx")
    with pytest.raises(FileNotFoundError, match="missing.fq.gz.idx: cannot open: 404 Not Found"):
        seqseek.EntryIndex(url)
    with pytest.raises(FileNotFoundError, match="404 Not Found"):
        seqseek.Alignments(nginx.url("missing.bam"))
    # The index is there, its data is not.
    publish(nginx, tmp_path, "reads.fq", fastq_text(10), True)
    (nginx.root / "reads.fq.gz").unlink()
    with pytest.raises(FileNotFoundError, match=r"reads\.fq\.gz: cannot open: 404 Not Found"):
        seqseek.EntryIndex(nginx.url("reads.fq.gz.idx"))


def test_a_server_that_stops_mid_run_is_an_error_not_a_short_answer(nginx, tmp_path):
    local = publish(nginx, tmp_path, "big.fq", fastq_text(60_000, seed=5), True)
    remote = seqseek.EntryIndex(nginx.url("big.fq.gz.idx"))
    assert remote["r10"] == local["r10"]
    nginx.stop()
    # Whichever file the next read needs first (the lookup table, the index, the data).
    with pytest.raises(ConnectionRefusedError, match=r"^http://127\.0\.0\.1:\d+/big\.fq\.gz\S*: "
                                                     r"cannot read at byte \d+: Connection refused$"):
        remote["r40000"]


def test_a_file_replaced_on_the_server_is_stale(nginx, tmp_path):
    local = publish(nginx, tmp_path, "reads.fq", fastq_text(2000), True)
    url = nginx.url("reads.fq.gz.idx")
    assert seqseek.EntryIndex(url)["r5"] == local["r5"]
    # Another file in its place, of the same size: its first and last blocks tell it apart.
    data = tmp_path / "reads.fq.gz"
    other = tmp_path / "other.fq"
    other.write_text(fastq_text(2000, seed=9))
    subprocess.run(["bgzip", "-f", str(other)], check=True)
    replaced = bytearray((tmp_path / "other.fq.gz").read_bytes())
    replaced = (replaced + bytes(data.stat().st_size))[:data.stat().st_size]
    data.write_bytes(bytes(replaced))
    with pytest.raises(seqseek.StaleIndexError, match="changed after it was indexed"):
        seqseek.EntryIndex(url)


def test_a_remote_file_indexed_by_one_stream_reads_as_the_local_one(nginx, tmp_path, cache):
    text = fastq_text(5000)
    (nginx.root / "reads.fq").write_text(text)
    (tmp_path / "reads.fq").write_text(text)
    local = seqseek.index(tmp_path / "reads.fq")
    mark = nginx.mark()
    built = seqseek.index(nginx.url("reads.fq"), tmp_path / "remote.idx")
    requests = nginx.requests(since=mark)
    # The build: the first answer, the last blocks, and one stream of the file; then the index
    # it returns opens the file: its first answer and its last blocks.
    assert len(requests) <= 5, requests
    assert built.source == nginx.url("reads.fq")
    assert built["r4321"] == local["r4321"]
    # Without an index named, it goes to the cache folder.
    cached = seqseek.index(nginx.url("reads.fq"))
    assert cached.path.startswith(str(cache) + "/") and cached.path.endswith("-reads.fq.idx")
    assert cached["r7"] == local["r7"]
    assert served_files(nginx) == ["reads.fq"]


S3_ENV = {"AWS_ACCESS_KEY_ID": "AKIDSEQSEEKTEST", "AWS_SECRET_ACCESS_KEY": "not-checked",
          "AWS_DEFAULT_REGION": "eu-west-2", "HTS_S3_ADDRESS_STYLE": "path"}


def test_s3_urls_through_the_s3_plugin_read_as_http_does(nginx, tmp_path, monkeypatch):
    """s3+http://BUCKET/KEY with HTS_S3_HOST and path-style addresses asks nginx for
    /BUCKET/KEY, each request signed with the key of the environment."""
    local = publish(nginx, tmp_path, "reads.fq", fastq_text(3000), True)
    bucket = nginx.root / "bucket"
    bucket.mkdir()
    for f in list(nginx.root.iterdir()):
        if f.is_symlink():
            f.rename(bucket / f.name)
    for name, value in {**S3_ENV, "HTS_S3_HOST": f"127.0.0.1:{nginx.port}",
                        "HOME": str(tmp_path)}.items():
        monkeypatch.setenv(name, value)
    mark = nginx.mark()
    remote = seqseek.EntryIndex("s3+http://bucket/reads.fq.gz.idx")
    assert remote.source == "s3+http://bucket/reads.fq.gz"
    assert remote["r2500"] == local["r2500"]
    remote.close()
    requests = nginx.requests(since=mark)
    assert {r.target for r in requests} >= {"/bucket/reads.fq.gz.idx", "/bucket/reads.fq.gz"}
    assert {r.credential for r in requests} == {"AWS4-HMAC-SHA256 AKIDSEQSEEKTEST"}
    with pytest.raises(FileNotFoundError, match="404 Not Found"):
        seqseek.EntryIndex("s3+http://bucket/missing.idx")


def test_dask_entries_of_a_remote_file_equal_the_local_ones(nginx, tmp_path):
    sd = pytest.importorskip("seqseek.dask")
    local = publish(nginx, tmp_path, "reads.fq", fastq_text(4000), True)
    remote = seqseek.EntryIndex(nginx.url("reads.fq.gz.idx"))
    expected = sd.map_entries(len, local, 4).compute(scheduler="sync")
    assert sd.map_entries(len, remote, 4).compute(scheduler="sync") == expected
    assert np.array_equal(sd.features(remote, "Bytes", 3).compute(scheduler="sync"),
                          sd.features(local, "Bytes", 3).compute(scheduler="sync"))
    with pytest.raises(ValueError, match="the feature module reads a local file"):
        sd.features(remote, "Length")
