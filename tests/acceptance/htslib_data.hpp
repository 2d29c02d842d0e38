// htslib's test data (unpacked by scripts/setup) as acceptance input: finding the files and
// reading what samtools says about them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace seqseek::test::acceptance {

// The data folder, or an empty text when it is not there.
std::string dataFolder();

// The message a test skips with when dataFolder() is empty.
std::string missingDataMessage();

// The regular files under the data folder whose names end in one of the suffixes, sorted by
// their path relative to the folder (the form in which they are reported).
std::vector<std::string> dataFiles(const std::vector<std::string>& suffixes);

// Runs samtools with the given arguments and returns what it printed; fails the test when
// samtools reports an error.
std::string samtools(std::initializer_list<std::string> arguments);

// One SAM text line split at its tabs.
std::vector<std::string> fields(const std::string& line);
// The lines of a text, line feeds removed.
std::vector<std::string> lines(const std::string& text);

// An alignment file of the data, as BAM: `bam` is the file itself or samtools' conversion of
// the SAM text, in the file's own order; `sorted` is `bam` when samtools indexes it as it stands
// and samtools' coordinate sort of it otherwise, with its BAI at `bai`.
struct AlignmentFile {
  std::string name;  // relative to the data folder
  std::string bam;
  std::string sorted;
  std::string bai;
  std::string header;   // samtools view -H of bam
  std::string records;  // samtools view of bam, in file order
};

// Every SAM and BAM file of the data that samtools reads and writes as BAM without an error,
// prepared in dir. Files that samtools itself rejects are left out and listed in rejected.
std::vector<AlignmentFile> alignmentFiles(const TempDir& dir, std::vector<std::string>& rejected);

// A reference of a header as samtools prints it (@SQ SN and LN).
struct Reference {
  std::string name;
  std::uint64_t length = 0;
};
std::vector<Reference> references(const std::string& headerText);

// The region text that covers reference `name` from 1 to 2^29, braced so that samtools reads a
// name with colons as one name.
std::string samtoolsWholeRegion(const std::string& name);

// Number of reference bases that a CIGAR text covers (M, D, N, = and X); 0 for "*".
std::int64_t cigarSpan(const std::string& cigar);

}  // namespace seqseek::test::acceptance
