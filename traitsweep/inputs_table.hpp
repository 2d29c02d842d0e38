// traitsweep's nine inputs as `zulrun --help traitsweep` shows them; the examples append to a
// copy of tests/traitsweep/data/columns.idx the positions of the three records of
// tests/traitsweep/data/pairs.sam.
#pragma once

#include "common/help_table.hpp"

namespace seqseek::traitsweep::help {

using seqseek::help::Input;

// Constant help data: a table of inputs, which the module entry after it takes in whole, so the
// table has to be defined first. Each row gives a name, a type, a meaning and an example value.
// The examples form one call and must change together: count 3 goes with three offsets, their
// uint32 width goes with wideOffsets 0, and Position then appends three 4-byte values, 12 bytes.
// With "fasta" the same count needs a fourth offset, as entry i is bounded by offsets[i + 1].
inline constexpr Input kInputs[] = {
    {"kind", "text", "the kind of input file: \"sam\", \"fasta\" or \"fastq\"", "sam"},
    {"feature", "text",
     "\"sam\": \"Flag\", \"Position\", \"MappingQuality\", \"MatePosition\", "
     "\"MateIndex\", \"QueryLength\", \"EndPosition\" or \"Reference\"; \"fasta\" and \"fastq\": "
     "\"Length\"",
     "Position"},
    {"featureType", "text",
     "\"uint8\", \"uint16\", \"uint32\" or \"char\"; checked only: each "
     "feature has its own fixed width (docs/feature-column.md)",
     "uint32"},
    {"input", "text (a path, at most 255 bytes)", "the SAM, FASTA or FASTQ file", "pairs.sam"},
    {"index", "text (a path, at most 255 bytes)",
     "an existing file the column is appended to; "
     "cut back to its old length when the call is stopped or meets a bad CIGAR",
     "columns.idx"},
    {"unused", "any number", "not used", "0"},
    {"count", "uint32 scalar", "N, the number of entries", "{\"uint32\": 3}"},
    {"wideOffsets", "number or logical", "not 0: the offsets are uint64; 0: uint32", "0"},
    {"offsets", "uint32 or uint64 array",
     "the 0-based byte offsets at which the N entries start "
     "(N + 1 for \"fasta\", the last one ending the last entry), as an entry index's offset table "
     "holds them; a long list goes in a file: @offsets.json",
     "{\"uint32\": [63, 131, 175]}"},
};

// A 0 in the position columns can also mean that the line lacked a needed field. MateIndex numbers
// follow the call's order: if entries 1 and 3 pair up, they get 3 and 1.
inline constexpr seqseek::help::Module kModule{
    "traitsweep",
    "Reads one feature of every given entry of a SAM, FASTA or FASTQ file and appends the values "
    "as one fixed-width column to the end of an existing index file.",
    kInputs,
    {},
    {},
    "No outputs: the column is the answer, one value per entry in the order given. "
    "\"Position\", \"MatePosition\" and \"EndPosition\" are 1-based, as in SAM; \"MateIndex\" "
    "is the 1-based number of the mate's entry (0: none)."};

}  // namespace seqseek::traitsweep::help
