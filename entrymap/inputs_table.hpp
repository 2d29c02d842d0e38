// entrymap's twelve inputs and two outputs as `zulrun --help entrymap` shows them; the examples
// index tests/entrymap/data/two_records.fa copied to reads.fa.
#pragma once

#include "common/help_table.hpp"

namespace seqseek::entrymap::help {

using seqseek::help::Input;
using seqseek::help::Output;

// Holds the help text for entrymap as constant data, with no logic of its own: one table of
// inputs, one of outputs, and a module record that takes both arrays, so they must be declared
// before it. Each input row is four strings by position: name, accepted type, meaning and example
// value. Neighbouring literals without a comma join into one string, so a comma lost between two
// columns merges them and shifts the rest. The wideOffsets text warns of wrapping: with 4-byte
// offsets, position 4294967301 (2^32 + 5) keeps only its low 32 bits and reads as 5.
inline constexpr Input kInputs[] = {
    {"kind", "text",
     "the kind of file: \"fasta\", \"fastq\", \"table\" (one entry per data line), "
     "\"mrtab\" (consecutive rows with one key form one entry) or \"flat\" (records ended by a "
     "delimiter line)",
     "fasta"},
    {"input", "text (a path, at most 255 bytes)", "the text file to index", "reads.fa"},
    {"index", "text (a path, at most 255 bytes)",
     "the entry-index file to write; created, or replaced when it exists", "reads.idx"},
    {"wideOffsets", "number or logical",
     "0: offsets of 4 bytes (the low 32 bits of each "
     "position), anything else: 8 bytes; needed for files past 4 GiB",
     "1"},
    {"contiguous", "number or logical",
     "not 0: one list of entry count + 1 boundaries instead of "
     "a start and an end per entry; \"fasta\" and \"fastq\" always use it",
     "0"},
    {"writeKeys", "number or logical", "not 0: write one key line per entry", "1"},
    {"keyColumn", "number (0 to 255)",
     "\"table\" and \"mrtab\": the number of fields before the "
     "key field (0: the first field)",
     "0"},
    {"keyMarker", "text (may be empty)",
     "\"flat\": the text after which an entry's key follows; "
     "empty: the key is the entry's first word",
     "\"\""},
    {"commentPrefix", "text (may be empty)",
     "\"table\" and \"mrtab\": lines that begin with it "
     "are skipped; empty: no comment lines",
     "\"\""},
    {"headerPrefix", "text (may be empty)",
     "\"table\", \"mrtab\" and \"flat\": lines at the top "
     "that begin with it are skipped; empty: no header",
     "\"\""},
    {"fieldDelimiter", "text of one character or more",
     "\"table\" and \"mrtab\": the field "
     "separator (its first character; a blank makes a run of blanks one separator)",
     "\"\\t\""},
    {"entryDelimiter", "text (may be empty)",
     "\"flat\": the text that begins the line ending an "
     "entry, such as //; kept in the index header for every kind",
     "\"\""},
};

// Rows here have three strings, with no example column. A double holds whole counts exactly up to
// 2^53.
inline constexpr Output kOutputs[] = {
    {"entries", "double scalar", "the number of entries indexed"},
    {"lines", "double scalar", "the number of lines read"},
};

// Filled by position: the empty braces hold the fifth place, so that the closing note on offsets
// lands in the sixth. 0-based means that an entry starting at the input's first byte has offset 0.
inline constexpr seqseek::help::Module kModule{
    "entrymap",
    "Indexes a FASTA, FASTQ, delimited-table or flat record file: one pass writes an entry-index "
    "file with a 512-byte header, the keys and the byte offset of every entry.",
    kInputs,
    kOutputs,
    {},
    "Offsets are 0-based byte positions in the input. The offset table of the index (see "
    "docs/entry-index.md) is what traitsweep takes as its offsets input."};

}  // namespace seqseek::entrymap::help
