import pickle

import pytest

import seqseek

distributed = pytest.importorskip("distributed")


def fastq(path, k):
    """A FASTQ file of 40 + k reads f{k}_r{i} of lengths 1 to 28."""
    with open(path, "wb") as f:
        for i in range(40 + k):
            seq = b"ACGT"[i % 4:] * (i % 7 + 1)
            f.write(b"@f%d_r%d\n%s\n+\n%s\n" % (k, i, seq, b"I" * len(seq)))
    return path


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # tornado, inside distributed
def test_many_files_indexed_through_dask_match_the_serial_build(tmp_path):
    serial_dir, spread_dir = tmp_path / "serial", tmp_path / "spread"
    serial_dir.mkdir()
    spread_dir.mkdir()
    files = [fastq(serial_dir / f"run{k}.fq", k) for k in range(36)]
    for f in files:
        (spread_dir / f.name).write_bytes(f.read_bytes())
    serial = [seqseek.index(f) for f in files]

    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        spread = client.gather(client.map(seqseek.index, sorted(spread_dir.glob("*.fq"),
                                                               key=lambda p: int(p.stem[3:]))))
        firsts = client.gather(client.map(lambda ix: ix[0], spread))

    for k, (mine, theirs) in enumerate(zip(serial, spread)):
        with open(mine.path, "rb") as a, open(theirs.path, "rb") as b:
            assert a.read() == b.read()
        assert firsts[k] == mine[0]
        assert theirs[f"f{k}_r{len(mine) - 1}"] == mine[-1]


def test_an_index_pickles_as_its_paths(tmp_path):
    ix = seqseek.index(fastq(tmp_path / "reads.fq", 3))
    again = pickle.loads(pickle.dumps(ix))
    assert (again.path, again.source) == (ix.path, ix.source)
    assert len(again) == len(ix) and again[5] == ix[5]
    assert pickle.dumps(ix) and len(pickle.dumps(ix)) < 500  # paths, not entries
