// The number of bases of every entry of a FASTA or FASTQ index, as a .fai file lists them.
#pragma once

#include <cstdint>
#include <span>

#include "index/entry_index.hpp"

namespace seqseek::index {

// Writes the number of bases of entry i into out[i] for every entry (out holds ix.count()
// values): for FASTA the bases of the entry without line ends, for FASTQ those of its sequence
// line. Raises Error naming the index when its kind is neither, and the reader's errors (a
// changed source, a ragged FASTA entry).
void sequenceLengths(EntryIndex& ix, std::span<std::uint64_t> out);

}  // namespace seqseek::index
