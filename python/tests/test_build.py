"""The one index build from Python: a failed or stopped rebuild keeps the previous index, a
rebuild leaves arrays that view the old one as they were, and the paths the modules would refuse
for their length are taken."""
import os

import numpy as np
import pytest

import seqseek


def fasta(records, bases=8):
    return b"".join(b">r%d\n" % k + b"ACGT" * bases + b"\n" for k in range(records))


@pytest.mark.parametrize("breaks", ["stop", "core", "folder"])
def test_a_rebuild_that_breaks_keeps_the_previous_index(tmp_path, monkeypatch, breaks):
    fa = tmp_path / "s.fa"
    fa.write_bytes(fasta(20))
    before = seqseek.index(fa)
    good = open(before.path, "rb").read()
    if breaks == "stop":
        monkeypatch.setenv("ZUL_INTERRUPT_AFTER", "5")
        with pytest.raises(KeyboardInterrupt):
            seqseek.index(fa)
    elif breaks == "core":
        with pytest.raises(seqseek.ModuleError, match="InvalidEntryDelimiter"):
            seqseek.index(fa, kind="flat", entry_delimiter="")
    else:
        os.chmod(tmp_path, 0o555)
        try:
            if os.access(tmp_path, os.W_OK):
                pytest.skip("the folder stays writable (running as root)")
            with pytest.raises(OSError, match="cannot create"):
                seqseek.index(fa)
        finally:
            os.chmod(tmp_path, 0o755)
    assert open(before.path, "rb").read() == good
    assert seqseek.EntryIndex(before.path)["r7"] == b">r7\n" + b"ACGT" * 8 + b"\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s.fa", "s.fa.idx", "s.fa.idx.lookup"]


def test_a_rebuild_leaves_live_views_of_the_old_index_whole(tmp_path):
    fa = tmp_path / "s.fa"
    fa.write_bytes(fasta(300))
    ix = seqseek.index(fa)
    spans = ix.spans
    lengths = seqseek.feature("fasta", "Length", fa, ix.path, spans)
    want_spans, want_lengths = spans.copy(), lengths.copy()
    fa.write_bytes(fasta(2))  # far shorter: a rewrite in place would cut the mapped pages off
    rebuilt = seqseek.index(fa)
    assert len(rebuilt) == 2
    assert np.array_equal(spans, want_spans) and np.array_equal(lengths, want_lengths)


def test_paths_longer_than_the_modules_take(tmp_path):
    deep = tmp_path / ("d" * 200) / ("e" * 100)
    deep.mkdir(parents=True)
    fa = deep / "s.fa"
    fa.write_bytes(fasta(3))
    assert len(os.fsencode(fa)) > 255
    ix = seqseek.index(fa)
    assert ix["r1"] == b">r1\n" + b"ACGT" * 8 + b"\n"
    assert seqseek.feature("fasta", "Length", fa, ix.path, ix.spans).tolist() == [32] * 3
    with pytest.raises(ValueError, match="at most 255 bytes"):
        seqseek.Alignments(deep / "x.bam")
