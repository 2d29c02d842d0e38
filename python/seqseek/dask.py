"""One file's entries, and one BAM file's alignments, spread over a Dask cluster.

Import it as ``seqseek.dask`` (it needs Dask: Debian ``python3-dask``, and
``python3-distributed`` for a cluster); ``import seqseek`` alone never imports Dask.

- :func:`entries` is a ``dask.bag`` of the entries of an :class:`~seqseek.EntryIndex`, in
  partitions of consecutive entries of about equal bytes, each read by its worker straight
  from the indexed file; :func:`map_entries` maps a function over them and :func:`features`
  gives a feature column as a ``dask.array``. Results come back in entry order.
- :func:`map_alignments` calls a function once per piece of an :class:`~seqseek.Alignments`
  (a reference, or a range of a long one); :func:`piece_features` reads the alignments that
  start in a piece.

What travels to the workers is small: an index and a BAM file pickle as their paths, and a
partition as two entry numbers, so every worker must reach the files at the same paths.
"""
import itertools
import math
import os
import tempfile
import zlib

import dask.array as da
import dask.bag as db
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _native
from .alignments import Alignments
from .entry_index import _COLUMN_TYPES, EntryIndex, StaleIndexError, feature, sniff_kind

__all__ = ["entries", "features", "map_alignments", "map_entries", "partitions", "piece_features",
           "pieces"]

_PARTITION_BYTES = 64 << 20  # the default partition size (a quarter of it for BGZF)
_READ_BYTES = 16 << 20  # the most one read of a partition asks for (an entry larger is read whole)
_PIECES = 16  # the default piece size is all the references' bases over this
# Values numbered within one traitsweep call, which a call per partition would number apart.
_WHOLE_FILE_FEATURES = {"MateIndex", "Reference"}
_MARKERS = {"fasta": b">", "fastq": b"@"}


def _opened(index):
    return index if isinstance(index, EntryIndex) else EntryIndex(index)


def _remote(ix):
    """Whether the source is read from a remote store (a URL): its entries are then read through
    the reader's ranged reads, one partition a stream of the file."""
    return _native.is_remote(ix.source)


def _bgzf(ix):
    """Whether the offsets of the index are BGZF virtual offsets."""
    return ix._reader.bgzf


def _plain_gzip(ix):
    return ix._reader.compressed and not ix._reader.bgzf


def _weights(ix, compressed):
    """Where each entry starts and where the last one ends, in bytes of the file (compressed
    bytes for BGZF, whose virtual offsets keep the block's position above the low 16 bits)."""
    spans = ix.spans
    starts = spans[:, 0].astype(np.uint64)
    end = np.uint64(spans[:, 1].max()) if len(spans) else np.uint64(0)
    if compressed:
        return starts >> np.uint64(16), end >> np.uint64(16)
    return starts, end


def partitions(index, npartitions=None):
    """The partitions :func:`entries` reads, as ``(first, last)`` ranges of entry numbers (last
    excluded), in order, covering every entry: cut where the file's bytes divide into
    ``npartitions`` equal shares (by default one share per 64 MiB, or per 16 MiB of a BGZF
    file, which is about as much text). There are fewer when the entries do not divide so
    finely (a BGZF file divides at its blocks of about 64 KiB of text), and one, empty, for an
    index without entries."""
    ix = _opened(index)
    count = len(ix)
    if count == 0:
        return [(0, 0)]
    compressed = _bgzf(ix)
    starts, end = _weights(ix, compressed)
    total = max(int(end) - int(starts[0]), 1)
    if npartitions is None:
        npartitions = math.ceil(total / (_PARTITION_BYTES >> (2 if compressed else 0)))
    npartitions = int(npartitions)
    if npartitions < 1:
        raise ValueError(f"npartitions must be 1 or more, not {npartitions}")
    targets = [int(starts[0]) + total * k // npartitions for k in range(1, npartitions)]
    cuts = np.searchsorted(starts, np.array(targets, dtype=np.uint64), side="left")
    bounds = [0, *sorted({int(c) for c in cuts if 0 < c < count}), count]
    return list(zip(bounds[:-1], bounds[1:]))


def _changed(ix):
    return StaleIndexError(f"{ix.source} changed after it was indexed: rebuild the index")


def _inflate(ix, fd, start, stop):
    """The text of the BGZF blocks that start at compressed offsets start to stop, and where
    each begins in it: (text, block offsets, their text positions), the last pair marking
    where the text ends (the next block, or the end of the file). A BGZF file is a run of gzip
    members of at most 64 KiB each."""
    raw = memoryview(os.pread(fd, stop - start + (1 << 16), start))
    texts, offsets, positions = [], [], []
    at = length = 0
    while at <= stop - start and at < len(raw):
        member = zlib.decompressobj(31)
        text = member.decompress(raw[at:at + (1 << 16)])
        if not member.eof:
            raise _changed(ix)
        offsets.append(start + at)
        positions.append(length)
        texts.append(text)
        length += len(text)
        at += min(len(raw) - at, 1 << 16) - len(member.unused_data)
    offsets.append(start + at)
    positions.append(length)
    return b"".join(texts), np.array(offsets, np.int64), np.array(positions, np.int64)


def _text_positions(ix, virtual, offsets, positions):
    """Positions in the inflated text of virtual offsets (block offset times 65,536 plus the
    offset in the block's text)."""
    blocks = virtual >> 16
    k = np.searchsorted(offsets, blocks)
    if np.any(k >= len(offsets)) or np.any(offsets[np.minimum(k, len(offsets) - 1)] != blocks):
        raise _changed(ix)
    return positions[k] + (virtual & 0xFFFF)


def _entry_bytes(ix, kind, first, last):
    """Entries first to last - 1 as bytes, read in a few large reads that each cover many
    entries (a BGZF file inflated once, block by block)."""
    if first >= last:
        return
    spans = ix.spans[first:last]
    begins, ends = spans[:, 0].astype(np.int64), spans[:, 1].astype(np.int64)
    if (_remote(ix) or _plain_gzip(ix) or np.any(ends < begins) or
            np.any(begins[1:] < begins[:-1])):
        # A remote file, whose reader reads a partition's entries in one stream of it; a plain
        # gzip file, which only the reader's checkpoints reach at random; or not in file order
        # (or damaged, which the reader reports): one entry at a time.
        for i in range(first, last):
            yield ix[i]
        return
    compressed = _bgzf(ix)
    reach = np.maximum.accumulate(ends)
    shift, budget = (16, _READ_BYTES >> 2) if compressed else (0, _READ_BYTES)
    where, reached = begins >> shift, reach >> shift  # positions in the file
    marker = _MARKERS.get(kind, b"")
    with open(ix.source, "rb", buffering=0) as f:
        i, n = 0, last - first
        while i < n:
            j = max(i + 1, int(np.searchsorted(reached, where[i] + budget, side="right")))
            if compressed:
                text, offsets, positions = _inflate(ix, f.fileno(), int(where[i]),
                                                    int(reached[j - 1]))
                local_begins = _text_positions(ix, begins[i:j], offsets, positions)
                local_ends = _text_positions(ix, ends[i:j], offsets, positions)
            else:
                base = int(begins[i])
                text = os.pread(f.fileno(), int(reach[j - 1]) - base, base)
                local_begins, local_ends = begins[i:j] - base, ends[i:j] - base
            if int(local_ends.max()) > len(text):
                raise _changed(ix)
            for b, e in zip(local_begins.tolist(), local_ends.tolist()):
                entry = text[b:e]
                if marker and entry and not entry.startswith(marker):
                    raise _changed(ix)
                yield entry
            i = j


def _text(raw):
    return raw.decode("utf-8", "surrogateescape")


def _line(raw):
    return raw[:-1] if raw.endswith(b"\r") else raw


def _fastq_record(ix, entry):
    """(key, sequence, quality) of a FASTQ entry: the lines as EntryIndex.fastq reads them,
    and the key as the indexer takes it, the first word of the header after "@" (a word ends
    before white space or a zero byte)."""
    lines = entry.split(b"\n")
    header = _line(lines[0])
    if not header.startswith(b"@"):
        raise _changed(ix)
    words = header[1:].split(None, 1)
    key = words[0].split(b"\0", 1)[0] if words else b""
    # The sequence may be wrapped over several lines up to the "+" line, the quality after it.
    plus = next((k for k in range(1, len(lines)) if lines[k].startswith(b"+")), len(lines))
    sequence = b"".join(_line(line) for line in lines[1:plus])
    quality = b"".join(_line(line) for line in lines[plus + 1:])
    return _text(key), _text(sequence), _text(quality)


class _Part(list):
    """A partition's values. distributed sends a value of type list element by element,
    pickling each (some 25 us an element); any other type, this one included, travels as one
    pickle."""
    __slots__ = ()


class _Bag(db.Bag):
    """A bag whose computed list comes back from a cluster as one pickle too."""

    def __dask_postcompute__(self):
        return _concatenated, ()


def _concatenated(parts):
    return _Part(itertools.chain.from_iterable(parts))


def _bag(name, layer):
    return _Bag(HighLevelGraph.from_collections(name, layer), name, len(layer))


def _records(ix, kind, first, last):
    """The entries of one partition, as :func:`entries` gives them, one at a time."""
    raw = _entry_bytes(ix, kind, first, last)
    if kind == "fastq":
        return (_fastq_record(ix, entry) for entry in raw)
    return raw


def _partition(ix, kind, first, last):
    return _Part(_records(ix, kind, first, last))


def _mapped_partition(fn, ix, kind, first, last):
    return _Part(map(fn, _records(ix, kind, first, last)))


def _first_byte(ix):
    if _remote(ix) or _plain_gzip(ix):
        return ix[0][:1]
    begin = int(ix.spans[0, 0])
    with open(ix.source, "rb", buffering=0) as f:
        if not _bgzf(ix):
            return os.pread(f.fileno(), 1, begin)
        text, offsets, positions = _inflate(ix, f.fileno(), begin >> 16, begin >> 16)
        at = int(_text_positions(ix, np.array([begin], np.int64), offsets, positions)[0])
        return text[at:at + 1]


def _kind(ix, kind):
    """The kind given, or the one seqseek.index takes from the file; a sequence kind whose
    marker the first entry lacks (a SAM file indexed as a table, say) is read as a table."""
    if kind is not None:
        return kind
    kind = sniff_kind(ix.source)[0]
    if kind in _MARKERS and len(ix) and _first_byte(ix) != _MARKERS[kind]:
        return "table"
    return kind


def _name(prefix, ix, *parts):
    if _remote(ix):
        # The reader checked the remote file's size and fingerprint as it opened it.
        return f"{prefix}-" + tokenize(ix.path, ix.source, ix.spans.shape, *parts)
    st = os.stat(ix.source)
    return f"{prefix}-" + tokenize(ix.path, ix.source, st.st_size, st.st_mtime_ns, *parts)


def entries(index, npartitions=None, *, kind=None):
    """A ``dask.bag`` of the entries of ``index`` (an :class:`~seqseek.EntryIndex` or the path of
    an index file) in entry order: bytes, as ``ix[i]`` gives them, or for a FASTQ file
    ``(key, sequence, quality)`` tuples of str (the key as the index has it, the first word of
    the header). The partitions are those of :func:`partitions`; each is read by its worker
    from the indexed file, in few reads. ``kind`` ("fasta", "fastq", "table", "mrtab",
    "flat") is taken from the file as :func:`~seqseek.index` takes it unless given."""
    ix = _opened(index)
    kind = _kind(ix, kind)
    parts = partitions(ix, npartitions)
    name = _name("seqseek-entries", ix, kind, parts)
    return _bag(name, {(name, k): (_partition, ix, kind, first, last)
                       for k, (first, last) in enumerate(parts)})


def map_entries(fn, index, npartitions=None, *, kind=None):
    """``fn`` of each entry that :func:`entries` gives, as a ``dask.bag`` in entry order
    (``.compute()`` gives the list). Prefer it to ``entries(...).map(fn)``: each worker maps its
    entries as it reads them, and the results come back from a cluster in one piece per
    partition, where a bag's own ``map`` makes lists that distributed sends value by value."""
    ix = _opened(index)
    kind = _kind(ix, kind)
    parts = partitions(ix, npartitions)
    name = _name("seqseek-map-entries", ix, kind, parts, fn)
    return _bag(name, {(name, k): (_mapped_partition, fn, ix, kind, first, last)
                       for k, (first, last) in enumerate(parts)})


def _feature_partition(ix, kind, name, first, last):
    if name == "Bytes":
        if not _bgzf(ix):
            spans = ix.spans[first:last].astype(np.uint64)
            return spans[:, 1] - spans[:, 0]
        return np.fromiter((len(e) for e in _entry_bytes(ix, kind, first, last)), np.uint64,
                           count=last - first)
    if first == last:
        return np.zeros(0, _COLUMN_TYPES[(kind, name)])
    # The module appends the column to a file of its own, so that partitions never write to the
    # same file (nor to the user's index).
    with tempfile.TemporaryDirectory(prefix="seqseek-feature.") as folder:
        column = os.path.join(folder, "column")
        open(column, "wb").close()
        return np.array(feature(kind, name, ix.source, column, ix.spans[first:last]))


def features(index, name, npartitions=None, *, kind=None):
    """One value per entry of ``index``, as a 1-D ``dask.array`` in entry order, computed per
    partition of :func:`partitions` on the workers.

    ``name`` is a feature :func:`seqseek.feature` computes ("Length" of FASTA and FASTQ
    sequences; "Flag", "Position", "MappingQuality", "MatePosition", "QueryLength",
    "EndPosition" of SAM lines, with the module's 1-based positions), with the same values and
    type, or "Bytes", the length of each entry in bytes (uint64) for any kind. "MateIndex" and
    "Reference" number entries across the whole call, so they are refused here: compute them
    with :func:`seqseek.feature`. ``kind`` is "sam" for the SAM features and otherwise taken
    from the file unless given."""
    ix = _opened(index)
    if name != "Bytes" and _remote(ix):
        raise ValueError(f"{ix.source}: the feature module reads a local file; compute {name!r} "
                         "with map_entries over the remote file, or from a local copy")
    if name in _WHOLE_FILE_FEATURES:
        raise ValueError(f"{name!r} numbers entries across the whole file, which partitions "
                         f"cannot: compute it with seqseek.feature")
    if kind is None:
        kind = "sam" if ("sam", name) in _COLUMN_TYPES else _kind(ix, None)
    if name == "Bytes":
        dtype = np.dtype(np.uint64)
    elif (kind, name) in _COLUMN_TYPES:
        dtype = np.dtype(_COLUMN_TYPES[(kind, name)]).newbyteorder("<")
    else:
        raise ValueError(f"no feature {name!r} for {kind!r} files")
    parts = partitions(ix, npartitions)
    key = _name("seqseek-features", ix, kind, name, parts)
    layer = {(key, k): (_feature_partition, ix, kind, name, first, last)
             for k, (first, last) in enumerate(parts)}
    chunks = (tuple(last - first for first, last in parts),)
    return da.Array(HighLevelGraph.from_collections(key, layer), key, chunks, dtype=dtype)


def pieces(alignments, size=None):
    """``(reference, start, end)`` pieces (0-based, end excluded) covering every reference of
    the header in order; a reference longer than ``size`` bases is cut into equal ranges of at
    most ``size`` (by default 1/16 of all the references' bases: a genome of many references
    keeps them whole but for the longest, one of a single reference gives 16 pieces)."""
    refs = alignments.references
    if size is None:
        size = max(1, math.ceil(sum(length for _, length in refs) / _PIECES))
    size = int(size)
    if size < 1:
        raise ValueError(f"size must be 1 base or more, not {size}")
    out = []
    for name, length in refs:
        k = max(1, math.ceil(length / size))
        bounds = [length * i // k for i in range(k + 1)]
        out.extend((name, bounds[i], bounds[i + 1]) for i in range(k))
    return out


def _one_piece(fn, alignments, reference, start, end):
    return _Part([fn(alignments, reference, start, end)])


def map_alignments(fn, alignments, size=None):
    """``fn(alignments, reference, start, end)`` for each piece of :func:`pieces`, as a
    ``dask.bag`` with one result per piece, in piece order. ``alignments`` is an
    :class:`~seqseek.Alignments` or the path of a BAM file with its BAI beside it; the
    alignments without a reference lie in no piece. :func:`piece_features` reads a piece's
    alignments."""
    al = alignments if isinstance(alignments, Alignments) else Alignments(alignments)
    parts = pieces(al, size)
    name = "seqseek-alignments-" + tokenize(al.path, al.index_path, fn, parts)
    return _bag(name, {(name, k): (_one_piece, fn, al, *piece) for k, piece in enumerate(parts)})


def piece_features(alignments, reference, start, end, names):
    """:meth:`Alignments.features` of the alignments of ``reference`` that start in
    ``[start, end)`` (0-based), in file order: each alignment lies in the one piece where it
    starts, so the pieces of :func:`pieces` together give every placed alignment once. The
    piece that ends a reference also takes the alignments that start at or past its end."""
    number = alignments.reference_number(reference)
    starts = alignments.starts(number)[0]
    first = int(np.searchsorted(starts, start, side="left"))
    last = len(starts)
    if end < alignments.references[number][1]:
        last = int(np.searchsorted(starts, end, side="left"))
    return alignments.features(number, np.arange(first, max(first, last)), names)
