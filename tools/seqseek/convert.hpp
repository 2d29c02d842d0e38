// Copying the records of a SAM or BAM file into SAM, BAM, FASTQ or FASTA, for `seqseek convert`
// and for `seqseek sort`, which sorts a SAM file through a BAM copy of it.
#pragma once

#include <string>

#include "common/host_error.hpp"

namespace seqseek::cli {

enum class RecordFormat { kSam, kBam, kFastq, kFasta };

struct ConvertRequest {
  std::string input;
  std::string output;  // "-": standard output (not for BAM)
  RecordFormat format = RecordFormat::kSam;
  bool header = true;      // SAM: the header lines first
  bool pairSuffix = true;  // FASTQ, FASTA: /1 and /2 after the names of paired reads
  std::string reference;   // a CRAM input's FASTA reference; empty: the one htslib finds
  // Write `output` as it is, a file of the caller's own; otherwise a file is written under a
  // temporary name and renamed once complete, so a failed copy leaves what was there.
  bool direct = false;
  std::string shownOutput;                  // the output's name in messages; empty: output
  std::string command = "seqseek convert";  // the prefix of its messages
};

// Copies the records; FASTQ and FASTA as samtools fastq and fasta write them (see the usage of
// `seqseek convert`). Polls `stop` once per record. Returns the exit status, with errors
// reported on stderr under request.command.
int convertAlignments(const ConvertRequest& request, StopPoll& stop);

}  // namespace seqseek::cli
