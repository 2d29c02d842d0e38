/*
 * Fills a caller's array with the base count of each entry, from fastaLength() for FASTA and the
 * parsed sequence for FASTQ, after checking kind and size.
 */
#include "index/sequence_lengths.hpp"

#include <string>

namespace seqseek::index {

void sequenceLengths(EntryIndex& ix, std::span<std::uint64_t> out) {
  const std::string kind = ix.kind();
  if (kind != "fasta" && kind != "fastq")
    throw Error(ix.path() + ": an index of " + (kind.empty() ? "unknown" : kind) +
                " entries has no sequence lengths; they are for FASTA and FASTQ");
  // Needed because the loop below runs over the size of out, not the index's count.
  if (out.size() != ix.count()) throw Error(ix.path() + ": lengths asked for another count");
  for (std::uint64_t i = 0; i < out.size(); ++i)
    out[i] = kind == "fasta" ? ix.fastaLength(i) : ix.fastq(i).sequence.size();
}

}  // namespace seqseek::index
