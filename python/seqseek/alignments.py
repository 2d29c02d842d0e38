"""SAM, BAM and CRAM files through the alignment module."""
from __future__ import annotations

import contextlib
import functools
import os
import weakref
from typing import Any, Iterable, Optional, Sequence, Union

from . import _native
from ._lazy import numpy as np
from .calls import ModuleError, call, diagnosed, file_error
from .entry_index import PathLike, _core_call

Reference = Union[str, int]

# The classes of the numeric features; the others are lists of str. Positions and lengths are
# wide and signed, so that none is cut and "no position" can be -1.
_FEATURE_DTYPES = {"Flag": "uint16", "Position": "int64", "MappingQuality": "uint8",
                   "MatePosition": "int64", "MateIndex": "int64", "QueryLength": "int64",
                   "EndPosition": "int64"}
# The module gives these 1-based, 0 for none; they come back 0-based, -1 for none.
_ONE_BASED = ("Position", "MatePosition", "MateIndex")
# The module's QueryLength column saturates at its class's largest value.
_QUERY_LENGTH_CAP = 65535  # the largest uint16
_UNMAPPED = 0x4
_FORMATS = {".sam": "sam", ".bam": "bam", ".cram": "bam", ".fastq": "fastq", ".fq": "fastq",
            ".fasta": "fasta", ".fa": "fasta"}


# The longest path the alignment module takes, in bytes.
_MODULE_PATH_BYTES = 255


def _module_path(path: PathLike) -> str:
    """``path`` as text for the alignment module; ``ValueError`` when it is longer than the
    module takes."""
    path = os.fsdecode(path)
    if len(os.fsencode(path)) > _MODULE_PATH_BYTES:
        raise ValueError(f"{path!r}: the alignment services take paths of at most "
                         f"{_MODULE_PATH_BYTES} bytes; use a shorter one (a symbolic link, or a "
                         "path relative to the working folder)")
    return path


def _service(service: str, *inputs: Any, reads: Iterable[Any] = (),
             writes: Iterable[Any] = (), nargout: int = 0,
             reference: Optional["_References"] = None) -> Any:
    """Calls one alignment service; a refused file raises :class:`FileError` with its path and
    the system's reason. With ``reference``, a CRAM file's sequences are decoded against it."""
    try:
        with reference.in_path() if reference is not None else contextlib.nullcontext():
            return call("alignport", service, *inputs, nargout=nargout)
    except ModuleError as e:
        raise diagnosed(e, reads, writes) from None


def _is_cram(path: str) -> bool:
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"CRAM"
    except OSError:
        return False


def _cram_md5s(path: str) -> dict[str, str]:
    """The M5 of each reference of a CRAM file's header, by name."""
    text = call("alignport", "getheader", path, nargout=1)
    md5s = {}
    for line in text.splitlines():
        if line.startswith("@SQ\t"):
            fields = dict(f.split(":", 1) for f in line.split("\t")[1:] if ":" in f)
            if "SN" in fields and "M5" in fields:
                md5s[fields["SN"]] = fields["M5"].lower()
    return md5s


class _References:
    """A FASTA file's sequences where htslib looks for a CRAM file's references: a folder of
    files named by the MD5 of their sequence (as samtools' reference cache holds them), made at
    the first use from the sequences the CRAM header names and removed with this object, put
    first on ``REF_PATH`` while a call runs. The alignment module takes no reference input;
    this is how it reads a CRAM file against a FASTA that only the caller knows."""

    def __init__(self, fasta: str, cram: str) -> None:
        self.fasta, self.cram = fasta, cram
        self._folder: Optional[str] = None

    def _fill(self) -> str:
        if self._folder is None:
            import shutil, tempfile  # here, not at the top: `import seqseek` stays quick
            wanted = _cram_md5s(self.cram)
            folder = tempfile.mkdtemp(prefix="seqseek-ref-")
            weakref.finalize(self, shutil.rmtree, folder, True)
            self._folder = folder
            _write_sequences(self.fasta, set(wanted), folder)
        return self._folder

    @contextlib.contextmanager
    def in_path(self):
        folder = self._fill()
        before = os.environ.get("REF_PATH")
        os.environ["REF_PATH"] = os.path.join(folder, "%s") + ("" if before is None else
                                                              os.pathsep + before)
        try:
            yield
        finally:
            if before is None:
                del os.environ["REF_PATH"]
            else:
                os.environ["REF_PATH"] = before


def _write_sequences(fasta: str, names: set, folder: str) -> None:
    """Writes each sequence of ``fasta`` named in ``names`` to ``folder``/MD5, in capitals and
    without line ends, one sequence in memory at a time."""
    import hashlib

    def flush(name: Optional[str], parts: list) -> None:
        if name in names:
            sequence = b"".join(parts).upper()
            md5 = hashlib.md5(sequence).hexdigest()
            with open(os.path.join(folder, md5), "wb") as out:
                out.write(sequence)

    name, parts = None, []
    with open(fasta, "rb") as f:
        for line in f:
            if line.startswith(b">"):
                flush(name, parts)
                name, parts = os.fsdecode(line[1:].split()[0]) if line[1:].split() else "", []
            elif name in names:
                parts.append(b"".join(line.split()))
    flush(name, parts)


def _references(reference: Optional[PathLike], path: str) -> Optional[_References]:
    """The reference of a CRAM file, or None for any other file or no reference."""
    if reference is None or not _is_cram(path):
        return None
    fasta = os.fsdecode(reference)
    _readable(fasta)
    return _References(fasta, path)


def _readable(path: str) -> None:
    """Raises the OSError of opening ``path`` for reading (FileNotFoundError, ...); for a URL,
    the :class:`FileError` that names it and the HTTP status."""
    if _native.is_remote(path):
        refused = _native.remote_refusal(path)
        if refused is not None:
            raise file_error(refused[0], path, refused[1])
        return
    with open(path, "rb"):
        pass


def _format_of(path: PathLike, given: Optional[str], allowed: Sequence[str]) -> str:
    fmt = given or _FORMATS.get(os.path.splitext(os.fspath(path))[1].lower())
    if fmt not in allowed:
        raise ValueError(f"{os.fspath(path)!r}: give the format, one of {', '.join(allowed)}")
    return fmt


def _default_index(path: str) -> str:
    """The index beside a BAM file (PATH.bai, NAME.bai, PATH.csi, NAME.csi) or a CRAM file
    (PATH.crai, NAME.crai), the first that exists; PATH.bai or PATH.crai when none does (for a
    URL, which is not probed: a missing one is told when it is first read)."""
    path = os.fspath(path)
    name = os.path.splitext(path)[0]
    suffixes = (".crai",) if _is_cram(path) else (".bai", ".csi")
    if _native.is_remote(path):
        return path + suffixes[0]
    for suffix in suffixes:
        for candidate in (path + suffix, name + suffix):
            if os.path.exists(candidate):
                return candidate
    return path + suffixes[0]


class Alignments:
    """A BAM file and its BAI or CSI index, or a CRAM file and its CRAI index. The index is the
    first that exists of ``path + ".bai"``, ``NAME.bai``, ``path + ".csi"`` and ``NAME.csi``
    beside a BAM file (``path + ".crai"`` and ``NAME.crai`` beside a CRAM file) unless ``index``
    names it. A CRAM file's sequences are decoded against the FASTA file ``reference``, or
    without it against the reference htslib finds (``REF_CACHE``, ``REF_PATH``, the header's
    ``UR`` field), as samtools and pysam do.

    Every position it returns is 0-based and every end exclusive, as pysam's
    ``reference_start`` and ``reference_end`` (docs/python.md has the table). Construction
    reads the header, so a missing or unreadable file (or a BAI given but missing) fails there
    with its ``OSError``. Every query opens and closes the files; the object holds no handle and
    pickles as its two paths. ``"chr1" in al`` tells whether the header has that reference.
    """

    def __init__(self, path: PathLike, index: Optional[PathLike] = None, *,
                 reference: Optional[PathLike] = None) -> None:
        self.path = _module_path(path)
        self.index_path = _module_path(index if index is not None
                                       else _default_index(self.path))
        _readable(self.path)
        if index is not None:
            _readable(self.index_path)
        self.reference = None if reference is None else os.fsdecode(reference)
        self._references = _references(reference, self.path)
        self._header  # a file that is no BAM or CRAM fails here, not at the first query

    def __repr__(self) -> str:
        extra = "" if self.reference is None else f", reference={self.reference!r}"
        return f"Alignments({self.path!r}, {self.index_path!r}{extra})"

    def __contains__(self, ref: object) -> bool:
        return isinstance(ref, str) and ref in self._numbers

    def __reduce__(self):
        return (functools.partial(Alignments, reference=self.reference),
                (self.path, self.index_path))

    def _call(self, service: str, *inputs: Any, nargout: int = 0,
              writes: Iterable[Any] = ()) -> Any:
        """One service on the file (and its index when it is among ``inputs``)."""
        reads = (self.path, self.index_path) if self.index_path in inputs else (self.path,)
        return _service(service, *inputs, reads=reads, writes=writes, nargout=nargout,
                        reference=self._references)

    @functools.cached_property
    def _header(self) -> tuple:
        return _service("getheader", self.path, reads=(self.path,), nargout=3)

    @property
    def header(self) -> str:
        """The SAM header text stored in the file."""
        return self._header[0]

    @property
    def references(self) -> list[tuple[str, int]]:
        """The references of the header, in order, as a list of (name, length)."""
        names, lengths = self._header[1], self._header[2]
        return [(name, int(length)) for name, length in zip(names, lengths)]

    @property
    def lengths(self) -> np.ndarray:
        """The references' lengths in header order, an int64 NumPy array (pysam's
        ``lengths``)."""
        return np.array([length for _, length in self.references], dtype=np.int64)

    @functools.cached_property
    def _numbers(self) -> dict[str, int]:
        return {name: k for k, (name, _) in enumerate(self.references)}

    def reference_number(self, ref: Reference) -> int:
        """The 0-based number of a reference given by name or number."""
        if isinstance(ref, str):
            try:
                return self._numbers[ref]
            except KeyError:
                raise KeyError(f"{self.path}: no reference {ref!r}") from None
        if not isinstance(ref, (int, np.integer)):
            raise TypeError(f"a reference is a name (str) or a number (int), not "
                            f"{type(ref).__name__}")
        number = int(ref)
        if not 0 <= number < len(self.references):
            raise IndexError(f"{self.path}: no reference number {number} "
                             f"(there are {len(self.references)})")
        return number

    @property
    def is_sorted(self) -> bool:
        """True when the records are sorted by coordinate (reads the file to the first record
        out of order)."""
        return bool(self._call("baminfo", self.path)[0])

    @property
    def counts(self) -> np.ndarray:
        """Records per reference, a NumPy array in header order (see :attr:`unplaced` for the
        records without a reference). Reads the whole file."""
        return self._counts()[0]

    @property
    def unplaced(self) -> int:
        """The number of records without a reference. Reads the whole file."""
        return self._counts()[1]

    def _counts(self) -> tuple[np.ndarray, int]:
        _, slots = self._call("baminfo", self.path, nargout=2)
        counts = np.zeros(len(self.references), dtype=np.uint64)
        placed = slots[1:len(counts) + 1]
        counts[:len(placed)] = placed
        return counts, int(slots[0]) if len(slots) else 0

    def starts(self, ref: Reference, *, flags: bool = False) -> tuple[np.ndarray, ...]:
        """Starts and ends of every alignment of one reference, in file order, as two uint32
        NumPy arrays: 0-based starts (``reference_start``) and exclusive ends
        (``reference_end``, from the M, D, N, = and X operations). A record without CIGAR, one
        whose CIGAR covers no reference base, and one unmapped though it carries a CIGAR end one
        past their start, as htslib's ``bam_endpos`` says. With ``flags=True``
        a third array holds the FLAGs. Row k is the alignment of ordinal k that
        :meth:`features` takes."""
        number = self.reference_number(ref)
        starts, ends, flag_values = self._fetch_starts(number)
        return (starts, ends, flag_values) if flags else (starts, ends)

    def _fetch_starts(self, number: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        starts, ends, flag_values = self._call("getstartsinref", self.path, self.index_path,
                                               number, nargout=3)
        starts -= 1  # the module's starts are 1-based; its inclusive ends are exclusive 0-based
        self._starts_of = (number, starts.astype(np.int32))  # what features() takes back
        one_past = ((flag_values & _UNMAPPED) != 0) | (ends <= starts)
        ends[one_past] = starts[one_past] + 1
        return starts, ends, flag_values

    def features(self, ref: Reference, ordinals: Iterable[int] | np.ndarray,
                 names: str | Sequence[str]) -> dict[str, Any]:
        """Features of chosen alignments of one reference, as a dict from feature name to a
        NumPy array or, for "Signature", "Sequence", "Header" and "Quality", a list of str.

        ``ordinals`` are 0-based rows of :meth:`starts` (any order, repeats allowed); ``names``
        are the module's feature names ("Flag", "Position", "MappingQuality", "MatePosition",
        "MateIndex", "QueryLength", "EndPosition", "Signature", "Sequence", "Header",
        "Quality"). Positions are 0-based, -1 for none ("Position" is ``reference_start``,
        "MatePosition" ``next_reference_start``; "MateIndex" is the same value as
        "MatePosition"), and "EndPosition" is the exclusive end that :meth:`starts` gives; these
        and "QueryLength" (``query_length``, whole however long the read) are int64.
        """
        names = [names] if isinstance(names, str) else list(names)
        number = self.reference_number(ref)
        starts = self._start_list(number)
        wanted = np.asarray(ordinals, dtype=np.int64).reshape(-1)
        if wanted.size and (wanted.min() < 0 or wanted.max() >= len(starts)):
            raise IndexError(f"ordinals must lie in 0 to {len(starts) - 1} "
                             f"(the alignments of reference {number})")
        if not names or not wanted.size:
            return {name: np.zeros(0, _FEATURE_DTYPES[name]) if name in _FEATURE_DTYPES else []
                    for name in names}
        unique, back = np.unique(wanted, return_inverse=True)
        # bam_endpos: an unmapped record, or one whose CIGAR covers no reference base, ends at
        # its start + 1, which needs its flag and start.
        asked = list(names)
        if "EndPosition" in names:
            asked += [n for n in ("Flag", "Position") if n not in names]
        got = self._module_features(number, unique, asked, starts)
        if "EndPosition" in names:
            one_based = got["Position"].astype(np.int64)
            ends = got["EndPosition"].astype(np.int64)
            one_past = ((got["Flag"] & _UNMAPPED) != 0) | (ends < one_based)
            ends[one_past] = one_based[one_past]
            got["EndPosition"] = ends
        for name in _ONE_BASED:
            if name in got:
                got[name] = got[name].astype(np.int64) - 1
        if "QueryLength" in names:
            got["QueryLength"] = self._whole_lengths(number, unique, got["QueryLength"], starts)
        result = {}
        for name in names:
            value = got[name]
            result[name] = value[back] if isinstance(value, np.ndarray) else [value[k] for k in back]
        return result

    def _module_features(self, number: int, unique: np.ndarray, names: list[str],
                         starts: np.ndarray) -> dict[str, Any]:
        values = self._call("getfeaturesinrefbyindex", self.path, self.index_path, names, number,
                            (unique + 1).astype(np.int32), starts, nargout=len(names))
        if len(names) == 1:
            values = (values,)
        return dict(zip(names, values))

    def _whole_lengths(self, number: int, unique: np.ndarray, capped: np.ndarray,
                       starts: np.ndarray) -> np.ndarray:
        """The query lengths, those the module's column capped read from the reads' bases."""
        lengths = capped.astype(np.int64)
        long = np.flatnonzero(lengths >= _QUERY_LENGTH_CAP)
        if long.size:
            bases = self._module_features(number, unique[long], ["Sequence"], starts)["Sequence"]
            lengths[long] = [len(b) for b in bases]
        return lengths

    def _start_list(self, number: int) -> np.ndarray:
        """The 0-based starts of one reference as the module takes them back (int32); the last
        reference asked for is kept, so that repeated feature queries read it once."""
        cached = self.__dict__.get("_starts_of")
        if cached is None or cached[0] != number:
            starts = self._call("getstartsinref", self.path, self.index_path, number, nargout=1)
            cached = (number, (starts.astype(np.int64) - 1).astype(np.int32))
            self._starts_of = cached
        return cached[1]

    def write_sam(self, path: PathLike, region: Optional[str] = None, *, header: bool = True,
                  whole_lines: bool = True, contained: bool = False) -> str:
        """Writes the records of ``region`` (text as samtools takes it: "chr1", or
        "chr1:1000-2000" with 1-based inclusive positions) to the SAM file ``path``, or, with
        ``region=None``, the records without a reference. With ``header=True`` the file is
        created (or emptied) and starts with the header; with ``header=False`` the records are
        appended to what the file holds. ``whole_lines=False`` keeps the eleven mandatory fields
        only; ``contained=True`` keeps the records lying entirely inside the region. Returns
        ``path``."""
        path = _module_path(path)
        if header:
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as out:
                out.write(self.header)
        if region is None:
            self._call("writesamunaligned", self.path, path, bool(whole_lines), writes=(path,))
        else:
            self._call("writesambyregion", self.path, self.index_path, path, str(region),
                       bool(whole_lines), bool(contained), writes=(path,))
        return path


def sam_to_bam(sam: PathLike, bam: Optional[PathLike] = None) -> str:
    """Converts a SAM file to BAM (``NAME.bam`` beside it by default); returns the BAM path."""
    sam = _module_path(sam)
    bam = _module_path(bam if bam is not None else os.path.splitext(sam)[0] + ".bam")
    _service("sam2bam", sam, bam, reads=(sam,), writes=(bam,))
    return bam


def sort_bam(bam: PathLike, prefix: Optional[PathLike] = None, *,
             reference: Optional[PathLike] = None) -> str:
    """Sorts a BAM or CRAM file by coordinate into the BAM file ``PREFIX.bam``
    (``NAME.sorted.bam`` by default); returns that path. ``reference``: a CRAM file's FASTA
    reference, as for :class:`Alignments`."""
    bam = _module_path(bam)
    prefix = _module_path(prefix if prefix is not None else os.path.splitext(bam)[0] + ".sorted")
    _service("bamsort", bam, prefix, reads=(bam,), writes=(prefix + ".bam",),
             reference=_references(reference, bam))
    return prefix + ".bam"


def index_bam(bam: PathLike, bai: Optional[PathLike] = None, *, csi: bool = False) -> str:
    """Builds the index of a sorted BAM or CRAM file and returns its path: for BAM a BAI
    (``bam + ".bai"`` by default), or a CSI with ``csi=True`` (``bam + ".csi"``) or when the
    path given ends in ".csi"; a BAM file with positions past what a BAI holds (2^29) gets a
    CSI at the path whatever its name. A CRAM file gets its CRAI (``bam + ".crai"``); no
    reference is needed."""
    bam = _module_path(bam)
    default = bam + (".crai" if _is_cram(bam) else ".csi" if csi else ".bai")
    bai = _module_path(bai if bai is not None else default)
    _service("indexbamfile", bam, bai, reads=(bam,), writes=(bai,))
    return bai


def _ordinals(select: Iterable[int] | np.ndarray) -> np.ndarray:
    wanted = np.asarray(select, dtype=np.int64).reshape(-1)
    if not wanted.size:
        raise ValueError("select holds no ordinal (it would copy every record)")
    if wanted[0] < 0 or np.any(np.diff(wanted) <= 0) or wanted[-1] >= 2**32 - 1:
        raise ValueError("select must hold strictly increasing ordinals from 0")
    return wanted


def convert(source: PathLike, output: PathLike, *, source_format: Optional[str] = None,
            output_format: Optional[str] = None, select: Optional[Iterable[int]] = None,
            as_stored: bool = False, reference: Optional[PathLike] = None) -> str:
    """Copies the records of a SAM, BAM or CRAM file to ``output`` as SAM (records only), BAM,
    FASTQ or FASTA; formats come from the file names unless given ("bam" also stands for CRAM;
    ``reference`` is a CRAM file's FASTA, as for :class:`Alignments`). ``select`` keeps only the records of
    those 0-based ordinals (strictly increasing, counting every record of the file). Returns
    ``output``.

    FASTQ and FASTA hold the reads as they were sequenced, as ``samtools fastq`` and
    ``samtools fasta`` write them: a reverse-strand read reverse-complemented (its qualities
    reversed), secondary and supplementary records and records without bases left out, "/1" or
    "/2" after the name of a read that is one end of a pair (the two ends of a pair that lie next
    to each other written first end first), absent qualities written as "B".
    The output is written under a temporary name and renamed once complete. ``as_stored=True``
    gives the alignment module's copy instead: every record, its bases as stored.
    """
    in_format = _format_of(source, source_format, ("sam", "bam"))
    out_format = _format_of(output, output_format, ("sam", "bam", "fastq", "fasta"))
    if out_format in ("fastq", "fasta") and not as_stored:
        source, output = os.fsdecode(source), os.fsdecode(output)
        chosen = (np.zeros(0, dtype=np.uint64) if select is None
                  else _ordinals(select).astype(np.uint64))
        references = _references(reference, source)
        with references.in_path() if references is not None else contextlib.nullcontext():
            _core_call(_native.write_sequenced_reads, source, output, out_format == "fasta",
                       chosen, reads=(source,), writes=(output,))
        return output
    source, output = _module_path(source), _module_path(output)
    chosen = np.zeros(0, dtype=np.uint32)
    if select is not None:
        chosen = (_ordinals(select) + 1).astype(np.uint32)
    _service("bam2bam", source, in_format, output, out_format, chosen, reads=(source,),
             writes=(output,), reference=_references(reference, source))
    return output
