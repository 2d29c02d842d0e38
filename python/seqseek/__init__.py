"""seqseek: random access to sequencing files from Python.

The three modules are hosted by :func:`call`; the friendly layer builds on it:
:func:`index` and :class:`EntryIndex` for entry indexes of FASTA, FASTQ, tables and flat
files, :func:`feature` for the feature columns, :class:`Alignments` and the conversion functions
for SAM and BAM files. Positions are 0-based and ends exclusive, except where a docstring says a
value comes straight from a module (1-based).
"""
from ._version import __version__
from .alignments import Alignments, convert, index_bam, sam_to_bam, sort_bam
from .calls import FileError, ModuleError, call
from .entry_index import (DamagedIndexError, EntryIndex, EntryNotFoundError, IndexFileError,
                          StaleIndexError, WrongKindError, feature, index, sniff_kind)

__all__ = ["__version__", "Alignments", "DamagedIndexError", "EntryIndex", "EntryNotFoundError",
           "FileError", "IndexFileError", "ModuleError", "StaleIndexError", "WrongKindError",
           "call", "convert", "feature", "index", "index_bam", "sam_to_bam", "sniff_kind",
           "sort_bam"]
