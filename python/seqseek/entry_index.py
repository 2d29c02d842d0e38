"""Entry indexes: building them with the entry module and reading them back."""
import os

import numpy as np

from . import _native
from .calls import ModuleError

IndexFileError = _native.IndexFileError
StaleIndexError = _native.StaleIndexError

# The type of each feature column (little-endian), by indexer kind and feature.
_COLUMN_TYPES = {
    ("sam", "Flag"): "uint16", ("sam", "Position"): "uint32", ("sam", "MappingQuality"): "uint8",
    ("sam", "MatePosition"): "uint32", ("sam", "MateIndex"): "uint32",
    ("sam", "QueryLength"): "uint16", ("sam", "EndPosition"): "uint32",
    ("sam", "Reference"): "uint8", ("fastq", "Length"): "uint16", ("fasta", "Length"): "uint32",
}


def sniff_kind(path):
    """The kind ``seqseek index`` takes for a file (decompressed when it is gzip) and the
    settings it implies: "fasta" when the first non-blank byte is ">", "fastq" for "@", "flat"
    with the entry delimiter "//" and the key marker "LOCUS" or "ID" when that line starts with
    one (GenBank, EMBL), "table" otherwise."""
    kind, settings = _native.sniff(path)
    return kind, dict(settings)


def _core_call(function, *args):
    """Runs a native build or sweep; a core's refusal raises :class:`ModuleError`."""
    try:
        return function(*args)
    except _native.CoreFailure as failure:
        identifier, message, _ = failure.args
        raise ModuleError(identifier, message) from None


def index(path, index=None, *, kind=None, keys=True, wide=True, contiguous=False,
          key_column=1, delimiter="\t", comment_prefix="", header_prefix="", key_marker=None,
          entry_delimiter=None):
    """Indexes the entries of ``path`` into ``index`` (``path + ".idx"`` by default) as
    ``seqseek index`` does and returns the :class:`EntryIndex`.

    ``kind`` is "fasta", "fastq", "table", "mrtab" or "flat", taken from the content when not
    given (see :func:`sniff_kind`). ``keys`` stores each entry's key, ``wide`` 8-byte offsets,
    ``contiguous`` a boundary list for tables and flat files (FASTA and FASTQ always have one).
    ``key_column`` counts fields from 1, as ``cut -f`` does; ``delimiter`` separates them (a
    blank makes a run of blanks one separator). Lines starting with ``comment_prefix`` are
    skipped, and so are those at the top starting with ``header_prefix``. A flat entry ends at a
    line starting with ``entry_delimiter`` ("//" by default); its key follows ``key_marker``
    (LOCUS or ID as told from the content by default; the first word when empty).

    The index is written under a temporary name and renamed when complete: a failed or stopped
    build leaves an older index as it was, and views of it stay valid. A plain gzip input gets
    its checkpoint index ``.gzx``, and a BGZF input its ``.gzi``, in the same pass. The
    indexer's refusals raise :class:`ModuleError`; files that cannot be opened or written raise
    ``OSError``; Ctrl-C raises ``KeyboardInterrupt``.
    """
    path = os.fspath(path)
    index_path = os.fspath(index) if index is not None else path + ".idx"
    if not 1 <= int(key_column) <= 256:
        raise ValueError("key_column counts fields from 1 and goes up to 256")
    if not delimiter:
        raise ValueError("delimiter must be one character")
    written, _, _, _ = _core_call(_native.build_index, path, index_path, kind, bool(keys),
                                  bool(wide), bool(contiguous), int(key_column), delimiter,
                                  comment_prefix, header_prefix, key_marker, entry_delimiter)
    return EntryIndex(written, path)


class EntryIndex:
    """An entry-index file opened for reading, with its source (the indexed file; by default the
    one recorded when it was built, or the index's name without ".idx").

    ``len(ix)`` entries; ``ix[i]`` the bytes of entry i (negative numbers count from the end,
    slices give lists); ``ix["key"]`` the bytes of the first entry with that key. Opening checks
    that the source is still the file that was indexed and raises :class:`StaleIndexError` when
    it is not. Pickles as its two paths.
    """

    def __init__(self, index_path, source=None):
        self._reader = _native.Reader(os.fspath(index_path),
                                      os.fspath(source) if source is not None else "")
        self._reader.check_source()

    @property
    def path(self):
        return self._reader.path

    @property
    def source(self):
        return self._reader.source

    def __reduce__(self):
        return (EntryIndex, (self.path, self.source))

    def __repr__(self):
        return f"EntryIndex({self.path!r}, {self.source!r})  # {len(self)} entries"

    def __len__(self):
        return self._reader.count

    def _number(self, i):
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError(f"entry {i} is out of range ({n} entries)")
        return i

    def _resolve(self, key_or_number):
        if isinstance(key_or_number, (str, bytes)):
            found = self._reader.find(key_or_number)
            if not found:
                raise KeyError(key_or_number)
            return found[0]
        return self._number(int(key_or_number))

    def __getitem__(self, item):
        if isinstance(item, slice):
            return [self._reader.entry(i) for i in range(*item.indices(len(self)))]
        return self._reader.entry(self._resolve(item))

    def __iter__(self):
        for i in range(len(self)):
            yield self._reader.entry(i)

    def __contains__(self, key):
        return bool(self._reader.find(key))

    def find(self, key):
        """Numbers of every entry whose key is ``key``, in entry order (empty when none)."""
        return list(self._reader.find(key))

    def key(self, i):
        """The key of entry i."""
        return self._reader.key(self._number(i))

    def keys(self):
        """The keys, in entry order (read lazily)."""
        return _Keys(self)

    @property
    def spans(self):
        """The offset table as a read-only (n, 2) NumPy view of starts and exclusive ends, not a
        copy: byte offsets into the source (positions in the text of a plain gzip source, BGZF
        virtual offsets for a BGZF one)."""
        return self._reader.spans

    @property
    def contiguous(self):
        """True when the table is a boundary list (each entry ends where the next begins)."""
        return self._reader.contiguous

    @property
    def has_keys(self):
        return self._reader.has_keys

    @property
    def table_end(self):
        """Byte offset in the index file just past the offset table, where the first feature
        column appended later begins."""
        values = len(self) + 1 if self.contiguous else 2 * len(self)
        return self._reader.table_position + values * self._reader.offset_width

    def sequence(self, key_or_number, start=0, end=None):
        """Bases ``[start, end)`` (0-based) of a FASTA entry, line ends removed, cut at the
        entry's end."""
        i = self._resolve(key_or_number)
        if end is None:
            end = self._reader.fasta_length(i)
        if start < 0 or end < 0:
            raise ValueError("start and end are 0-based positions, 0 or more")
        return self._reader.fasta_region(i, start, end) if end > start else ""

    def length(self, key_or_number):
        """Number of bases of a FASTA entry."""
        return self._reader.fasta_length(self._resolve(key_or_number))

    def fastq(self, key_or_number):
        """(name, sequence, quality) of a FASTQ entry; the name is the header line after "@"."""
        return self._reader.fastq(self._resolve(key_or_number))

    def check_source(self):
        """Raises :class:`StaleIndexError` when the source changed after it was indexed."""
        self._reader.check_source()

    def column(self, offset, dtype, count=None):
        """A read-only NumPy view of a feature column appended to the index file, from its byte
        ``offset`` in the file (``count`` values; all to the end of the file when None)."""
        dtype = np.dtype(dtype)
        # Only plain numbers can be read from file bytes; objects would be taken for pointers.
        if dtype.kind not in "biuf" or dtype.hasobject or dtype.subdtype is not None:
            raise TypeError(f"a column holds numbers: {dtype} is not a numeric dtype")
        size = os.path.getsize(self.path)
        if count is None:
            count = (size - offset) // dtype.itemsize
        if offset < 0 or count < 0 or offset + count * dtype.itemsize > size:
            raise ValueError(f"{self.path}: a column of {count} {dtype} values at {offset} "
                             f"runs past the end of the file ({size} bytes)")
        if count == 0:
            return np.zeros(0, dtype)
        return _mapped(self.path, dtype, offset, count)


class _Keys:
    """The keys of an index as a read-only sequence."""

    def __init__(self, ix):
        self._ix = ix

    def __len__(self):
        return len(self._ix)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self._ix.key(k) for k in range(*i.indices(len(self)))]
        return self._ix.key(i)

    def __iter__(self):
        return (self._ix.key(k) for k in range(len(self)))

    def __contains__(self, key):
        return key in self._ix


def feature(kind, name, source, index_path, spans):
    """Appends one feature column (``traitsweep``) for the entries whose ``spans`` are given
    (an (n, 2) array as :attr:`EntryIndex.spans` gives it, or n start offsets) and returns it as
    a read-only NumPy view of the index file.

    ``kind`` is "sam", "fasta" or "fastq"; ``name`` the feature ("Flag", "Position",
    "MappingQuality", "MatePosition", "MateIndex", "QueryLength", "EndPosition", "Reference" for
    SAM; "Length" for FASTA and FASTQ). Values come straight from the module: positions are
    1-based, as in the SAM file.
    """
    source, index_path = os.fspath(source), os.fspath(index_path)
    try:
        type_name = _COLUMN_TYPES[(kind, name)]
    except KeyError:
        raise ValueError(f"no feature {name!r} for {kind!r} files") from None
    dtype = np.dtype(type_name).newbyteorder("<")
    spans = np.asarray(spans)
    starts = spans[:, 0] if spans.ndim == 2 else spans.reshape(-1)
    count = len(starts)
    offsets = np.empty(count + (kind == "fasta"), dtype=np.uint64)
    offsets[:count] = starts
    if kind == "fasta":
        # The FASTA reader stops at the next entry's start; the last one ends with its span, or
        # with the file.
        offsets[count] = spans[-1, 1] if spans.ndim == 2 and count else os.path.getsize(source)
    before = os.path.getsize(index_path)
    _core_call(_native.append_feature, kind, name, source, index_path, offsets, count)
    if count == 0:
        return np.zeros(0, dtype)
    return _mapped(index_path, dtype, before, count)


def _mapped(path, dtype, offset, count):
    """A read-only array over part of a file, mapped, not read (a plain ndarray whose base
    keeps the mapping)."""
    return np.memmap(path, dtype=dtype, mode="r", offset=offset, shape=(count,)).view(np.ndarray)
