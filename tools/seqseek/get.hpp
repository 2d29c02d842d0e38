// What the parts of `seqseek get` share: what was asked for, and the two printers (entries of
// an entry index, records of a BAM file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/entry_index.hpp"
#include "tools/seqseek/alignment.hpp"

namespace seqseek::cli {

// One thing to print: a NAME as given (a key, a region, #N), or a region of a BED line.
struct Wanted {
  std::string name;  // the NAME, or the BED line's sequence name
  bool bed = false;  // a BED region: `name` is taken whole, the range is [begin, end)
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::string label;   // a BED line's name column
  bool minus = false;  // a BED line on the minus strand: printed reverse-complemented
};

struct GetOptions {
  long width = 60;
  bool all = false;
  bool quiet = false;
  bool reverse = false;   // -i
  bool fasta = false;     // --fasta: FASTQ printed as FASTA
  bool header = false;    // -h: alignments with the header
  std::string reference;  // --reference: a CRAM file's FASTA
  std::string index;
  std::vector<Wanted> wanted;
  std::vector<std::string> bedFiles;  // their regions follow the NAMEs in `wanted`
};

// The name a BED region is printed under: CHROM:BEGIN-END, 1-based and inclusive.
std::string bedRegionName(const Wanted& w);

// Prints what was asked for from an entry index; returns the exit status, with what could not
// be printed reported on stderr.
int printEntries(index::EntryIndex& ix, const GetOptions& o);

// Prints the records of a BAM or CRAM file (`format`) that overlap what was asked for, as SAM
// text, building its index first when it has none; returns the exit status, with errors
// reported on stderr.
int printAlignments(const std::string& bam, AlignmentFormat format, const GetOptions& o);

}  // namespace seqseek::cli
