// The reads of a SAM or BAM file as FASTQ or FASTA in the orientation they were sequenced, as
// samtools fastq and samtools fasta write them: a reverse-strand read reverse-complemented (its
// qualities reversed), secondary and supplementary records and records without bases left out,
// "/1" or "/2" after the name of a read that is only the first or only the second of its pair,
// the two ends of a pair that lie next to each other written first end first, and absent
// qualities written as 'B'.
#pragma once

#include <htslib/sam.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/host_error.hpp"
#include "hts/handles.hpp"

namespace seqseek::front {

// The records of a file, in file order, turned into the text of their sequenced reads.
class SequencedReads {
 public:
  // pairSuffix: "/1" and "/2" after the names of reads that are one end of a pair.
  SequencedReads(bool fasta, bool pairSuffix) : fasta_(fasta), pairSuffix_(pairSuffix) {}
  // Appends to out what record b gives: nothing (a record left out), its read, or its read with
  // a second end held back from the record before. Returns whether b's read is wanted.
  bool add(const bam1_t* b, std::string& out);
  // Appends a second end still held back, after the last record.
  void finish(std::string& out);

 private:
  void append(std::string& out, const bam1_t* b);

  bool fasta_;
  bool pairSuffix_;
  std::string bases_;
  std::string held_;  // a second end held back until the next read shows its first end
  std::string heldName_;
  bool holding_ = false;
};

struct ReadsRequest {
  std::string input;                  // SAM, BAM or CRAM (its reference as htslib finds it)
  std::string output;                 // replaced only once it is complete
  bool fasta = false;                 // FASTA (name and bases) instead of FASTQ
  std::vector<std::uint64_t> select;  // 0-based record numbers, increasing; empty: every record
};

struct ReadsReport {
  std::uint64_t records = 0;  // read from the input
  std::uint64_t written = 0;  // written to the output
};

// Writes the reads under a temporary name beside the output and renames it once complete, so a
// failed or stopped export leaves an existing output as it was. Raises FileFailure when a file
// cannot be opened, created or written, Error naming the input for one that is not SAM or BAM,
// a damaged record (with its number) or an output that is the input, and Stopped when `stop`
// reported a stop (polled every few thousand records).
ReadsReport writeSequencedReads(const ReadsRequest& request, StopPoll& stop);

}  // namespace seqseek::front
