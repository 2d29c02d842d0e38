"""Entry indexes: building them with the entry module and reading them back."""
from __future__ import annotations

import collections.abc
import operator
import os
from typing import Any, Callable, Iterable, Iterator, Optional, Union

from . import _native
from ._lazy import numpy as np
from .calls import ModuleError, diagnosed, file_error

Key = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

IndexFileError = _native.IndexFileError
StaleIndexError = _native.StaleIndexError
DamagedIndexError = _native.DamagedIndexError
WrongKindError = _native.WrongKindError
EntryNotFoundError = _native.EntryNotFoundError

# The type of each feature column (little-endian), by indexer kind and feature.
_COLUMN_TYPES = {
    ("sam", "Flag"): "uint16", ("sam", "Position"): "uint32", ("sam", "MappingQuality"): "uint8",
    ("sam", "MatePosition"): "uint32", ("sam", "MateIndex"): "uint32",
    ("sam", "QueryLength"): "uint16", ("sam", "EndPosition"): "uint32",
    ("sam", "Reference"): "uint8", ("fastq", "Length"): "uint16", ("fasta", "Length"): "uint32",
}


def sniff_kind(path: PathLike) -> tuple[str, dict[str, str]]:
    """The kind ``seqseek index`` takes for a file (decompressed when it is BGZF or gzip) and the
    settings it implies, with "format" saying what the content is: "fasta" when the first
    non-blank byte is ">"; a "table" of format "sam", with the header prefix "@", for SAM text;
    "fastq" for "@"; "flat" with the entry delimiter "//" and the key marker "LOCUS" or "ID"
    when the first line starts with one (formats "genbank", "embl", "uniprot"); "table"
    otherwise. A binary file (BAM, CRAM, a NUL byte), or one named like FASTA or FASTQ whose
    text is not, raises ``ValueError`` saying what it is."""
    kind, settings = _native.sniff(path)
    return kind, dict(settings)


def _core_call(function: Callable[..., Any], *args: Any, reads: tuple = (),
               writes: tuple = ()) -> Any:
    """Runs a native build, sweep or export: a core's refusal raises :class:`ModuleError`
    (a :class:`FileError` when a file of ``reads`` or ``writes`` tells why), a file the system
    refused :class:`FileError`."""
    try:
        return function(*args)
    except _native.CoreFailure as failure:
        identifier, message, _ = failure.args
        raise diagnosed(ModuleError(identifier, message), reads, writes) from None
    except OSError as e:
        if e.filename is None or type(e).__module__ != "builtins":
            raise
        # The native layer's OSError carries the whole line for a user as its strerror.
        raise file_error(e.errno, e.filename, e.strerror) from None


def index(path: PathLike, index: Optional[PathLike] = None, *, kind: Optional[str] = None,
          keys: bool = True, wide: bool = True, contiguous: bool = False, key_column: int = 1,
          delimiter: str = "\t", comment_prefix: str = "", header_prefix: str = "",
          key_marker: Optional[str] = None, entry_delimiter: Optional[str] = None,
          check: bool = True) -> EntryIndex:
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
    GenBank, EMBL and UniProt records are keyed as Biopython's ``SeqIO.index`` keys them
    (accession.version), end with their "//" line, and the name on their first line finds them
    too; a record without ``key_marker`` is keyed that way instead, with one warning.

    With ``check`` (the default) FASTA and FASTQ records are checked as they are read: ragged
    FASTA lines, mixed line ends, a FASTQ record without its "+" line, with quality not as long
    as its sequence or outside "!" to "~", or cut short raise ``ValueError`` naming the entry
    and the line, and no index is written. ``check=False`` indexes such files as they are.

    The index is written under a temporary name and renamed when complete: a failed or stopped
    build leaves an older index as it was, and views of it stay valid. A plain gzip input gets
    its checkpoint index ``.gzx``, and a BGZF input its ``.gzi``, in the same pass, and the index
    a hash of the whole text for :meth:`EntryIndex.verify`. The indexer's refusals raise
    :class:`ModuleError`; files that cannot be opened or written raise :class:`FileError` (an
    ``OSError``); binary or malformed files ``ValueError``; Ctrl-C raises ``KeyboardInterrupt``.

    ``path`` may be a URL: the file is then read once, front to back, and nothing is written
    beside it: the index goes to ``index``, or else to the cache folder (where ``seqseek get``
    finds it), with its ``.gzi`` or ``.gzx``.
    """
    path = os.fspath(path)
    # Nothing is written beside a remote file: its index goes to the cache folder unless named.
    remote = _native.is_remote(path)
    index_path = os.fspath(index) if index is not None else "" if remote else path + ".idx"
    if not 1 <= int(key_column) <= 256:
        raise ValueError("key_column counts fields from 1 and goes up to 256")
    if not delimiter:
        raise ValueError("delimiter must be one character")
    written, _, _, _ = _core_call(_native.build_index, path, index_path, kind, bool(keys),
                                  bool(wide), bool(contiguous), int(key_column), delimiter,
                                  comment_prefix, header_prefix, key_marker, entry_delimiter,
                                  bool(check), reads=(path,),
                                  writes=(index_path,) if index_path else ())
    return EntryIndex(written, path)


class _ClosedReader:
    """Stands for the reader of a closed index: its paths stay, anything else is refused."""

    def __init__(self, path: str, source: str) -> None:
        self.path = path
        self.source = source

    def __getattr__(self, name: str) -> Any:
        raise ValueError(f"{self.path}: the index is closed")


class EntryIndex:
    """An entry-index file opened for reading, with its source (the indexed file; by default the
    one recorded when it was built, or the index's name without ".idx").

    A read-only mapping from keys to the bytes of entries, as ``dict`` and ``SeqIO.index`` are:
    iterating yields the keys, ``values()`` the entries and ``items()`` both, in entry order;
    ``ix["key"]`` is the first entry with that key. Entries are numbered too: ``len(ix)``
    entries, ``ix[i]`` the bytes of entry i (negative numbers count from the end, slices give
    lists). Opening checks that the source is still the file that was indexed and raises
    :class:`StaleIndexError` when it is not. ``close()``, or leaving a ``with`` block, releases
    the descriptors and the mapping (arrays still viewing the offset table keep its mapping
    until they go). Pickles as its two paths.
    Every entry read is checked against its index too (:class:`StaleIndexError` when the file
    differs there, :class:`DamagedIndexError` when the index does); a call that does not fit the
    entry's kind (:meth:`sequence` of a FASTQ record) raises :class:`WrongKindError`, a
    ``TypeError``.
    """

    def __init__(self, index_path: PathLike, source: Optional[PathLike] = None) -> None:
        self._reader = _native.Reader(os.fspath(index_path),
                                      os.fspath(source) if source is not None else "")
        self._lengths: Optional[np.ndarray] = None
        self._reader.check_source()

    @property
    def path(self) -> str:
        """The index file."""
        return self._reader.path

    @property
    def source(self) -> str:
        """The indexed file."""
        return self._reader.source

    @property
    def kind(self) -> Optional[str]:
        """"fasta", "fastq", "table", "mrtab" or "flat" as recorded when it was built (or
        evident from the first entry); None when unknown."""
        return self._reader.kind or None

    @property
    def closed(self) -> bool:
        return isinstance(self._reader, _ClosedReader)

    def close(self) -> None:
        """Releases the index's descriptors and mapping; later reads raise ``ValueError``.
        Closing twice is allowed."""
        if not self.closed:
            self._reader = _ClosedReader(self._reader.path, self._reader.source)
            self._lengths = None

    def __enter__(self) -> EntryIndex:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __reduce__(self):
        return (EntryIndex, (self.path, self.source))

    def __repr__(self) -> str:
        if self.closed:
            return f"<EntryIndex of {self.source!r} in {self.path!r}, closed>"
        try:
            kind = self.kind
        except (OSError, ValueError):
            kind = None
        what = f"{len(self)} {kind} entries" if kind else f"{len(self)} entries"
        return f"<EntryIndex of {self.source!r} ({what}) in {self.path!r}>"

    def __len__(self) -> int:
        return self._reader.count

    def _number(self, i: int) -> int:
        i = operator.index(i)
        n = len(self)
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError(f"entry {i} is out of range ({n} entries)")
        return i

    def _resolve(self, key_or_number: Key | int) -> int:
        if isinstance(key_or_number, (str, bytes)):
            found = self._reader.find(key_or_number)
            if not found:
                raise KeyError(key_or_number)
            return found[0]
        try:
            return self._number(key_or_number)
        except TypeError:
            raise TypeError(f"an entry is a key (str or bytes) or a number (int), not "
                            f"{type(key_or_number).__name__}") from None

    def __getitem__(self, item: Key | int | slice) -> Any:
        if isinstance(item, (str, bytes)):
            entry = self._reader.get(item)  # one native call: the lookup and the read
            if entry is None:
                raise KeyError(item)
            return entry
        if isinstance(item, slice):
            return [self._reader.entry(i) for i in range(*item.indices(len(self)))]
        return self._reader.entry(self._resolve(item))

    def get(self, key: Key, default: Any = None) -> Any:
        """The first entry with that key, or ``default``."""
        try:
            return self[key]
        except KeyError:
            return default

    def __iter__(self) -> Iterator[str]:
        """The keys, in entry order: a key that several entries have comes once per entry."""
        return iter(self.keys())

    def get_many(self, keys: Iterable[Key], default: Any = None) -> list[Any]:
        """The bytes of the first entry of each key of ``keys``, in their order, with ``default``
        for a key no entry has. A batch reads the lookup table, the key list and the offset table
        in order of position, each stretch once: far quicker than a loop for many keys."""
        found = self._reader.get_many(list(keys))
        if default is not None:
            found = [default if entry is None else entry for entry in found]
        return found

    def __contains__(self, key: object) -> bool:
        return isinstance(key, (str, bytes)) and bool(self._reader.find(key))

    def find(self, key: Key) -> list[int]:
        """Numbers of every entry whose key is ``key``, in entry order (empty when none)."""
        return list(self._reader.find(key))

    def key(self, i: int) -> str:
        """The key of entry i."""
        return self._reader.key(self._number(i))

    def keys(self) -> _Keys:
        """The keys, in entry order (read lazily), as a sequence: ``ix.keys()[i]`` is entry i's."""
        return _Keys(self)

    def values(self) -> _Values:
        """The entries' bytes in entry order (read lazily), as a sequence."""
        return _Values(self)

    def items(self) -> _Items:
        """(key, entry bytes) of every entry, in entry order (read lazily)."""
        return _Items(self)

    @property
    def spans(self) -> np.ndarray:
        """The offset table as a read-only (n, 2) NumPy view of starts and exclusive ends, not a
        copy: byte offsets into the source (positions in the text of a plain gzip source, BGZF
        virtual offsets for a BGZF one)."""
        return self._reader.spans

    @property
    def contiguous(self) -> bool:
        """True when the table is a boundary list (each entry ends where the next begins)."""
        return self._reader.contiguous

    @property
    def has_keys(self) -> bool:
        return self._reader.has_keys

    @property
    def table_end(self) -> int:
        """Byte offset in the index file just past the offset table, where the first feature
        column appended later begins."""
        values = len(self) + 1 if self.contiguous else 2 * len(self)
        return self._reader.table_position + values * self._reader.offset_width

    @property
    def lengths(self) -> np.ndarray:
        """The number of bases of every entry of a FASTA or FASTQ index, as a read-only uint64
        NumPy array in entry order (the second column of a ``.fai``); ``TypeError`` for other
        kinds. Read once, at the first use."""
        if self._lengths is None:
            kind = self.kind
            if kind not in ("fasta", "fastq"):
                raise TypeError(f"{self.path}: lengths are the bases of FASTA and FASTQ entries; "
                                f"this index is of {kind or 'unknown'} entries")
            lengths = self._reader.lengths()
            lengths.flags.writeable = False
            self._lengths = lengths
        return self._lengths

    def sequence(self, key_or_number: Key | int, start: Optional[int] = 0,
                 end: Optional[int] = None, strand: str = "+") -> str:
        """Bases ``[start, end)`` (0-based) of a FASTA entry, line ends removed, cut at the
        entry's end. Negative positions count from the entry's end, as in a slice
        (``sequence(k, -10)`` is the last ten bases); an end before the start is a
        ``ValueError``. ``strand="-"`` gives the reverse complement of the same bases (as
        ``samtools faidx -i``: IUPAC codes complemented, case kept)."""
        if strand not in ("+", "-"):
            raise ValueError(f"strand is '+' or '-', not {strand!r}")
        i = self._resolve(key_or_number)
        n = self._reader.fasta_length(i)
        first = 0 if start is None else operator.index(start)
        last = n if end is None else operator.index(end)
        if first < 0:
            first = max(first + n, 0)
        if last < 0:
            last = max(last + n, 0)
        if last < first:
            raise ValueError(f"{self.source}: entry {key_or_number!r}: the end ({end}) lies "
                             f"before the start ({start})")
        bases = self._reader.fasta_region(i, first, last) if last > first and first < n else ""
        return _native.reverse_complement(bases) if strand == "-" else bases

    def length(self, key_or_number: Key | int) -> int:
        """Number of bases of a FASTA entry."""
        return self._reader.fasta_length(self._resolve(key_or_number))

    def fastq(self, key_or_number: Key | int) -> tuple[str, str, str]:
        """(name, sequence, quality) of a FASTQ entry; the name is the header line after "@"."""
        return self._reader.fastq(self._resolve(key_or_number))

    def check_source(self) -> None:
        """Raises :class:`StaleIndexError` when the source changed after it was indexed (its
        size, or its first or last 64 KiB)."""
        self._reader.check_source()

    def verify(self) -> None:
        """Reads the whole source and compares it with the hash recorded when it was indexed;
        raises :class:`StaleIndexError` when it differs, :class:`IndexFileError` when no hash
        was recorded (an index built by the module or an older seqseek)."""
        self._reader.verify()

    def column(self, offset: int, dtype: Any, count: Optional[int] = None) -> np.ndarray:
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


collections.abc.Mapping.register(EntryIndex)


class _View(collections.abc.Sequence):
    """A lazy sequence over the entries of an index, one value per entry."""

    def __init__(self, ix: EntryIndex) -> None:
        self._ix = ix

    def __len__(self) -> int:
        return len(self._ix)

    def _at(self, i: int) -> Any:
        raise NotImplementedError

    def __getitem__(self, i):
        if isinstance(i, slice):
            return [self._at(k) for k in range(*i.indices(len(self)))]
        return self._at(self._ix._number(i))

    def __iter__(self):
        return (self._at(k) for k in range(len(self)))

    def __repr__(self) -> str:
        return f"<{type(self).__name__.lstrip('_').lower()} of {self._ix!r}>"


class _Keys(_View):
    """The keys of an index as a read-only sequence."""

    def _at(self, i: int) -> str:
        return self._ix._reader.key(i)

    def __contains__(self, key: object) -> bool:
        return key in self._ix


class _Values(_View):
    """The entries of an index as a read-only sequence."""

    def _at(self, i: int) -> bytes:
        return self._ix._reader.entry(i)


class _Items(_View):
    """(key, entry) of every entry of an index as a read-only sequence."""

    def _at(self, i: int) -> tuple[str, bytes]:
        return self._ix._reader.key(i), self._ix._reader.entry(i)


def feature(kind: str, name: str, source: PathLike, index_path: PathLike,
            spans: Any) -> np.ndarray:
    """Appends one feature column (``traitsweep``) for the entries whose ``spans`` are given
    (an (n, 2) array as :attr:`EntryIndex.spans` gives it, or n start offsets) and returns it as
    a read-only NumPy view of the index file.

    ``kind`` is "sam", "fasta" or "fastq"; ``name`` the feature ("Flag", "Position",
    "MappingQuality", "MatePosition", "MateIndex", "QueryLength", "EndPosition", "Reference" for
    SAM; "Length" for FASTA and FASTQ). Values come straight from the module: positions are
    1-based, as in the SAM file, and a value past its column's largest is that largest (a FASTQ
    read of 70,000 bases has Length 65535: :attr:`EntryIndex.lengths` has every length whole).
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
    _core_call(_native.append_feature, kind, name, source, index_path, offsets, count,
               reads=(source,), writes=(index_path,))
    if count == 0:
        return np.zeros(0, dtype)
    return _mapped(index_path, dtype, before, count)


def _mapped(path: str, dtype: np.dtype, offset: int, count: int) -> np.ndarray:
    """A read-only array over part of a file, mapped, not read (a plain ndarray whose base
    keeps the mapping)."""
    return np.memmap(path, dtype=dtype, mode="r", offset=offset, shape=(count,)).view(np.ndarray)
