"""htslib's own remote reading (hFILE over libcurl, and its S3 plugin) against a real web
server: regions of a BAM and of a BGZF FASTA read through http://, s3+http:// and pysam equal
those of the local files and cost a bounded number of requests and bytes; a missing file and a
server that stops give errors, never a short answer."""
import os
import random
import subprocess

import pysam
import pytest

# htslib saves an index it downloads into the current folder and reuses it there: every test
# runs in a folder of its own.
pytestmark = pytest.mark.usefixtures("own_folder")

REFS = [("chr1", 3_000_000), ("chr2", 2_000_000)]
READ = 100


@pytest.fixture
def own_folder(tmp_path, monkeypatch):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    return work


def pools(seed):
    rng = random.Random(seed)
    bases = "".join(rng.choice("ACGT") for _ in range(1 << 18))
    quals = "".join(chr(rng.randint(33, 74)) for _ in range(1 << 18))
    return rng, bases, quals


@pytest.fixture(scope="session")
def large_bam(tmp_path_factory):
    """A sorted, indexed BAM of 120,000 reads (about 13 MB), far larger than a region needs."""
    folder = tmp_path_factory.mktemp("large_bam")
    rng, bases, quals = pools(31)
    lines = ["@HD\tVN:1.6\tSO:coordinate\n"]
    lines += [f"@SQ\tSN:{name}\tLN:{length}\n" for name, length in REFS]
    n = 0
    for name, length in REFS:
        for pos in sorted(rng.randrange(1, length - READ) for _ in range(length // 42)):
            a, b = rng.randrange(len(bases) - READ), rng.randrange(len(quals) - READ)
            lines.append(f"r{n}\t0\t{name}\t{pos}\t60\t{READ}M\t*\t0\t0\t"
                         f"{bases[a:a + READ]}\t{quals[b:b + READ]}\n")
            n += 1
    bam = folder / "large.bam"
    subprocess.run(["samtools", "view", "-b", "-o", str(bam), "-"], input="".join(lines).encode(),
                   check=True)
    subprocess.run(["samtools", "index", str(bam)], check=True)
    return bam


@pytest.fixture(scope="session")
def large_fasta(tmp_path_factory):
    """A BGZF FASTA of two 16 Mb records (about 11 MB) with its .fai and .gzi."""
    folder = tmp_path_factory.mktemp("large_fasta")
    rng = random.Random(32)
    plain = folder / "ref.fa"
    with open(plain, "wb") as f:
        for name in ("chrA", "chrB"):
            seq = rng.randbytes(16 << 20).translate(bytes(b"ACGT"[k % 4] for k in range(256)))
            f.write(b">%s\n" % name.encode())
            f.write(b"".join(seq[k:k + 60] + b"\n" for k in range(0, len(seq), 60)))
    subprocess.run(["bgzip", "-@", "2", "-l", "1", "-i", str(plain)], check=True)
    subprocess.run(["samtools", "faidx", str(folder / "ref.fa.gz")], check=True)
    return folder / "ref.fa.gz"


def serve(nginx, *files, under=""):
    """Links files into the served folder (under a subfolder, for a bucket); returns their
    names there."""
    folder = nginx.root / under
    folder.mkdir(parents=True, exist_ok=True)
    names = []
    for f in files:
        (folder / f.name).symlink_to(f)
        names.append(f"{under}/{f.name}" if under else f.name)
    return names


def samtools(*args, env=None, check=True):
    run = subprocess.run(["samtools", *map(str, args)], capture_output=True,
                         env=None if env is None else {**os.environ, **env})
    if check:
        assert run.returncode == 0, run.stderr.decode()
    return run


def assert_bounded(requests, served_file_size, most_requests):
    """A region costs a few requests and a small share of the file (the index whole)."""
    assert 0 < len(requests) <= most_requests, requests
    assert all(r.status in (200, 206, 404) for r in requests), requests
    sent = sum(r.bytes for r in requests)
    assert sent < served_file_size / 4, (sent, requests)


@pytest.mark.parametrize("region", ["chr1:1-1000", "chr2:1000000-1002000", "chr2:1999000-2000000"])
def test_samtools_view_of_a_remote_region_equals_the_local_file(nginx, large_bam, region):
    serve(nginx, large_bam, large_bam.with_name("large.bam.bai"))
    local = samtools("view", large_bam, region).stdout
    assert local.count(b"\n") > 5
    mark = nginx.mark()
    assert samtools("view", nginx.url("large.bam"), region).stdout == local
    assert_bounded(nginx.requests(since=mark), large_bam.stat().st_size, most_requests=8)


def test_pysam_fetches_remote_regions_as_it_fetches_local_ones(nginx, large_bam):
    serve(nginx, large_bam, large_bam.with_name("large.bam.bai"))
    regions = [("chr1", 0, 1000), ("chr1", 2_500_000, 2_503_000), ("chr2", 10, 50_000)]
    with pysam.AlignmentFile(str(large_bam)) as f:
        local = [[r.to_string() for r in f.fetch(*region)] for region in regions]
        header = str(f.header)
    mark = nginx.mark()
    with pysam.AlignmentFile(nginx.url("large.bam")) as f:
        assert str(f.header) == header
        remote = [[r.to_string() for r in f.fetch(*region)] for region in regions]
    assert remote == local
    assert_bounded(nginx.requests(since=mark), large_bam.stat().st_size, most_requests=12)


def test_samtools_faidx_of_a_remote_bgzf_fasta_equals_the_local_file(nginx, large_fasta):
    served = [large_fasta, large_fasta.with_name("ref.fa.gz.fai"),
              large_fasta.with_name("ref.fa.gz.gzi")]
    serve(nginx, *served)
    regions = ["chrA:1-100", "chrB:8000000-8000500", "chrB:16777200-16777216"]
    local = samtools("faidx", large_fasta, *regions).stdout
    mark = nginx.mark()
    assert samtools("faidx", nginx.url("ref.fa.gz"), *regions).stdout == local
    requests = nginx.requests(since=mark)
    assert {r.target for r in requests} >= {"/ref.fa.gz", "/ref.fa.gz.fai", "/ref.fa.gz.gzi"}
    assert_bounded(requests, large_fasta.stat().st_size, most_requests=10)
    with pysam.FastaFile(nginx.url("ref.fa.gz")) as fa:
        second = local.decode().split(">")[2]
        assert fa.fetch("chrB", 7999999, 8000500) == "".join(second.split("\n")[1:])


def test_s3_urls_read_through_the_s3_plugin_with_path_style_addresses(nginx, large_bam):
    """s3+http://BUCKET/KEY with HTS_S3_HOST and HTS_S3_ADDRESS_STYLE=path asks the host for
    /BUCKET/KEY, signed with the key the environment gives."""
    serve(nginx, large_bam, large_bam.with_name("large.bam.bai"), under="bucket")
    env = {"AWS_ACCESS_KEY_ID": "AKIDSEQSEEKTEST", "AWS_SECRET_ACCESS_KEY": "not-checked",
           "AWS_DEFAULT_REGION": "eu-west-2", "HTS_S3_HOST": f"127.0.0.1:{nginx.port}",
           "HTS_S3_ADDRESS_STYLE": "path", "HOME": os.getcwd()}
    local = samtools("view", large_bam, "chr1:5000-9000").stdout
    mark = nginx.mark()
    assert samtools("view", "s3+http://bucket/large.bam", "chr1:5000-9000", env=env).stdout == local
    requests = nginx.requests(since=mark)
    assert {r.target for r in requests} >= {"/bucket/large.bam", "/bucket/large.bam.bai"}
    assert {r.credential for r in requests} == {"AWS4-HMAC-SHA256 AKIDSEQSEEKTEST"}
    assert_bounded(requests, large_bam.stat().st_size, most_requests=10)

    # Without any credential (none in the environment, none under HOME) the requests go
    # unsigned, as for a public bucket.
    del env["AWS_ACCESS_KEY_ID"], env["AWS_SECRET_ACCESS_KEY"]
    mark = nginx.mark()
    assert samtools("view", "s3+http://bucket/large.bam", "chr1:5000-9000", env=env).stdout == local
    assert {r.credential for r in nginx.requests(since=mark)} == {""}


@pytest.mark.parametrize("missing", ["data", "index"])
def test_a_missing_remote_file_is_an_error_naming_it(nginx, large_bam, missing):
    if missing == "index":
        serve(nginx, large_bam)
    url = nginx.url("large.bam")
    run = samtools("view", url, "chr1:1-1000", check=False)
    assert run.returncode != 0 and run.stdout == b""
    if missing == "data":
        assert f'Failed to open file "{url}" : No such file or directory' in run.stderr.decode()
        with pytest.raises(FileNotFoundError, match="could not open alignment file"):
            pysam.AlignmentFile(url)
    else:
        assert "index" in run.stderr.decode().lower()
        assert {(r.target, r.status) for r in nginx.requests()} >= {("/large.bam.bai", 404)}


def test_a_server_that_stops_mid_read_fails_the_reader(nginx, large_bam):
    serve(nginx, large_bam, large_bam.with_name("large.bam.bai"))
    url = nginx.url("large.bam")
    whole = samtools("view", large_bam).stdout
    reader = pysam.AlignmentFile(url)
    streaming = subprocess.Popen(["samtools", "view", url], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
    try:
        first = streaming.stdout.readline()  # samtools is now blocked on a full pipe
        nginx.stop()
        rest = streaming.stdout.read()
        errors = streaming.stderr.read().decode()
    finally:
        streaming.stdout.close()
        streaming.stderr.close()
        assert streaming.wait() == 1
    assert len(first + rest) < len(whole)
    assert "Failed to read BGZF block" in errors and f'error reading file "{url}"' in errors

    # pysam read the header before the stop; the next region finds no server.
    with pytest.raises(OSError, match="truncated file"):
        list(reader.fetch("chr2", 1_000_000, 1_001_000))
    with pytest.raises(ConnectionRefusedError):
        reader.close()
    # A new open finds nothing listening.
    with pytest.raises(ConnectionRefusedError, match="Connection refused"):
        pysam.AlignmentFile(url)
    run = samtools("view", url, check=False)
    assert run.returncode == 1 and b"Connection refused" in run.stderr
