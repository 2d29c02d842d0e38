"""Key lookups from Python: one key, a batch of keys, and what importing the package loads."""
import os
import subprocess
import sys

import pytest
from Bio import SeqIO

import seqseek


@pytest.fixture
def reads(tmp_path):
    """A FASTQ of 3,000 reads, indexed."""
    path = tmp_path / "reads.fq"
    with open(path, "w") as f:
        for i in range(3000):
            f.write(f"@r{i} x\n{'ACGT'[i % 4] * (i % 7 + 1)}\n+\n{'I' * (i % 7 + 1)}\n")
    return path, seqseek.index(path)


def test_keys_one_at_a_time_and_as_a_batch_agree_with_biopython(reads):
    path, ix = reads
    peer = SeqIO.index(str(path), "fastq")
    wanted = [f"r{i}" for i in range(0, 3100, 3)] + ["r17", b"r5", "r17", "nope", "r1 x"]
    batch = ix.get_many(wanted)
    assert len(batch) == len(wanted)
    for key, entry in zip(wanted, batch):
        text = key.decode() if isinstance(key, bytes) else key
        if text not in peer:
            assert entry is None
            with pytest.raises(KeyError):
                ix[key]
            continue
        assert ix[key] == entry == peer.get_raw(text)
    assert ix.get_many(["nope"], default=b"") == [b""]
    assert ix.get_many([]) == []


def test_importing_seqseek_does_not_load_numpy(reads):
    path, ix = reads
    code = ("import sys, seqseek; ix = seqseek.EntryIndex(sys.argv[1]); ix['r1']; "
            "print('numpy' in sys.modules); ix.spans; print('numpy' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code, ix.path], check=True, capture_output=True,
                         text=True, env=dict(os.environ)).stdout.split()
    assert out == ["False", "True"]
