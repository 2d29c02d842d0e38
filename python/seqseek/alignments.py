"""SAM and BAM files through the alignment module."""
import functools
import os

from .calls import call

# The classes of the numeric features; the others are lists of str.
# NumPy is imported where an array is first made, so that importing seqseek stays quick.
_FEATURE_DTYPES = {"Flag": "uint16", "Position": "uint32", "MappingQuality": "uint8",
                   "MatePosition": "uint32", "MateIndex": "uint32", "QueryLength": "uint16",
                   "EndPosition": "uint32"}
_FORMATS = {".sam": "sam", ".bam": "bam", ".fastq": "fastq", ".fq": "fastq",
            ".fasta": "fasta", ".fa": "fasta"}


# The longest path the alignment module takes, in bytes.
_MODULE_PATH_BYTES = 255


def _module_path(path):
    """``path`` as text for the alignment module; ``ValueError`` when it is longer than the
    module takes."""
    path = os.fspath(path)
    if len(os.fsencode(path)) > _MODULE_PATH_BYTES:
        raise ValueError(f"{path!r}: the alignment services take paths of at most "
                         f"{_MODULE_PATH_BYTES} bytes; use a shorter one (a symbolic link, or a "
                         "path relative to the working folder)")
    return path


def _format_of(path, given, allowed):
    fmt = given or _FORMATS.get(os.path.splitext(os.fspath(path))[1].lower())
    if fmt not in allowed:
        raise ValueError(f"{os.fspath(path)!r}: give the format, one of {', '.join(allowed)}")
    return fmt


def _default_index(bam):
    bam = os.fspath(bam)
    for candidate in (bam + ".bai", os.path.splitext(bam)[0] + ".bai"):
        if os.path.exists(candidate):
            return candidate
    return bam + ".bai"


class Alignments:
    """A BAM file and its BAI index (``bam + ".bai"`` by default, or ``NAME.bai`` beside it).

    Positions are 0-based and ends exclusive unless a docstring says a value comes straight
    from the module, which gives them 1-based. Every query opens and closes the files; the
    object holds no handle and pickles as its two paths.
    """

    def __init__(self, bam, bai=None):
        self.path = _module_path(bam)
        self.index_path = _module_path(bai if bai is not None else _default_index(self.path))

    def __repr__(self):
        return f"Alignments({self.path!r}, {self.index_path!r})"

    def __reduce__(self):
        return (Alignments, (self.path, self.index_path))

    @functools.cached_property
    def _header(self):
        return call("alignport", "getheader", self.path, nargout=3)

    @property
    def header(self):
        """The SAM header text stored in the BAM file."""
        return self._header[0]

    @property
    def references(self):
        """The references of the header, in order, as a list of (name, length)."""
        names, lengths = self._header[1], self._header[2]
        return [(name, int(length)) for name, length in zip(names, lengths)]

    @functools.cached_property
    def _numbers(self):
        return {name: k for k, (name, _) in enumerate(self.references)}

    def reference_number(self, ref):
        """The 0-based number of a reference given by name or number."""
        if isinstance(ref, str):
            try:
                return self._numbers[ref]
            except KeyError:
                raise KeyError(f"{self.path}: no reference {ref!r}") from None
        number = int(ref)
        if not 0 <= number < len(self.references):
            raise IndexError(f"{self.path}: no reference number {number} "
                             f"(there are {len(self.references)})")
        return number

    @property
    def is_sorted(self):
        """True when the records are sorted by coordinate (reads the file to the first record
        out of order)."""
        return bool(call("alignport", "baminfo", self.path)[0])

    @property
    def counts(self):
        """Records per reference, a NumPy array in header order (see :attr:`unplaced` for the
        records without a reference). Reads the whole file."""
        return self._counts()[0]

    @property
    def unplaced(self):
        """The number of records without a reference. Reads the whole file."""
        return self._counts()[1]

    def _counts(self):
        import numpy as np
        _, slots = call("alignport", "baminfo", self.path, nargout=2)
        counts = np.zeros(len(self.references), dtype=np.uint64)
        placed = slots[1:len(counts) + 1]
        counts[:len(placed)] = placed
        return counts, int(slots[0]) if len(slots) else 0

    def starts(self, ref, *, flags=False):
        """Starts and ends of every alignment of one reference, in file order, as two uint32
        NumPy arrays: 0-based starts (as ``reference_start``) and exclusive ends (as
        ``reference_end``, from the M, D and N operations; a record without CIGAR ends one past
        its start, one whose CIGAR covers no reference base at its start). With
        ``flags=True`` a third array holds the FLAGs. Row k is the alignment of ordinal k that
        :meth:`features` takes."""
        number = self.reference_number(ref)
        out = call("alignport", "getstartsinref", self.path, self.index_path, number,
                   nargout=3 if flags else 2)
        out[0][:] -= 1  # the module's starts are 1-based; its inclusive ends are exclusive 0-based
        return out

    def features(self, ref, ordinals, names):
        """Features of chosen alignments of one reference, as a dict from feature name to a
        NumPy array or, for "Signature", "Sequence", "Header" and "Quality", a list of str.

        ``ordinals`` are 0-based rows of :meth:`starts` (any order, repeats allowed); ``names``
        are the module's feature names ("Flag", "Position", "MappingQuality", "MatePosition",
        "MateIndex", "QueryLength", "EndPosition", "Signature", "Sequence", "Header",
        "Quality"). "Position", "MatePosition", "MateIndex" and "EndPosition" come straight from
        the module: 1-based, 0 for none.
        """
        import numpy as np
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
        values = call("alignport", "getfeaturesinrefbyindex", self.path, self.index_path, names,
                      number, (unique + 1).astype(np.int32), starts, nargout=len(names))
        if len(names) == 1:
            values = (values,)
        result = {}
        for name, value in zip(names, values):
            result[name] = value[back] if isinstance(value, np.ndarray) else [value[k] for k in back]
        return result

    def _start_list(self, number):
        """The 0-based starts of one reference as the module takes them back (int32); the last
        reference asked for is kept, so that repeated feature queries read it once."""
        import numpy as np
        cached = self.__dict__.get("_starts_of")
        if cached is None or cached[0] != number:
            starts = call("alignport", "getstartsinref", self.path, self.index_path, number,
                          nargout=1)
            cached = (number, (starts.astype(np.int64) - 1).astype(np.int32))
            self._starts_of = cached
        return cached[1]

    def write_sam(self, path, region=None, *, header=True, whole_lines=True, contained=False):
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
            call("alignport", "writesamunaligned", self.path, path, bool(whole_lines))
        else:
            call("alignport", "writesambyregion", self.path, self.index_path, path, str(region),
                 bool(whole_lines), bool(contained))
        return path


def sam_to_bam(sam, bam=None):
    """Converts a SAM file to BAM (``NAME.bam`` beside it by default); returns the BAM path."""
    sam = _module_path(sam)
    bam = _module_path(bam if bam is not None else os.path.splitext(sam)[0] + ".bam")
    call("alignport", "sam2bam", sam, bam)
    return bam


def sort_bam(bam, prefix=None):
    """Sorts a BAM file by coordinate into ``PREFIX.bam`` (``NAME.sorted.bam`` by default);
    returns that path."""
    bam = _module_path(bam)
    prefix = _module_path(prefix if prefix is not None else os.path.splitext(bam)[0] + ".sorted")
    call("alignport", "bamsort", bam, prefix)
    return prefix + ".bam"


def index_bam(bam, bai=None):
    """Builds the BAI index of a sorted BAM file (``bam + ".bai"`` by default); returns its
    path."""
    bam = _module_path(bam)
    bai = _module_path(bai if bai is not None else bam + ".bai")
    call("alignport", "indexbamfile", bam, bai)
    return bai


def convert(source, output, *, source_format=None, output_format=None, select=None):
    """Copies the records of a SAM or BAM file to ``output`` as SAM (records only), BAM, FASTQ or
    FASTA; formats come from the file names unless given. ``select`` keeps only the records of
    those 0-based ordinals (strictly increasing). Returns ``output``."""
    import numpy as np
    source, output = _module_path(source), _module_path(output)
    in_format = _format_of(source, source_format, ("sam", "bam"))
    out_format = _format_of(output, output_format, ("sam", "bam", "fastq", "fasta"))
    chosen = np.zeros(0, dtype=np.uint32)
    if select is not None:
        wanted = np.asarray(select, dtype=np.int64).reshape(-1)
        if not wanted.size:
            raise ValueError("select holds no ordinal (the module would copy every record)")
        if (wanted[0] < 0 or np.any(np.diff(wanted) <= 0)
                            or wanted[-1] >= 2**32 - 1):
            raise ValueError("select must hold strictly increasing ordinals from 0")
        chosen = (wanted + 1).astype(np.uint32)
    call("alignport", "bam2bam", source, in_format, output, out_format, chosen)
    return output
