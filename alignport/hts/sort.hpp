// Coordinate sorting of a BAM or CRAM file into a BAM file (htslib has no sort): a BAM input read
// through BgzfReader (a CRAM input through htslib), the output written through BgzfWriter, both
// with the worker threads of the call's thread rule.
//
// Records are read into memory until their bytes reach the budget; each full block is sorted
// and written to a temporary file (the records back to back as stored); the temporaries and the
// last block are then merged into PREFIX.bam. A file that fits the budget is sorted in memory
// without temporaries. The order is by reference number taken as unsigned (records without a
// reference, -1, come last), then position, then strand (forward first); records equal in all three
// keep their input order. The output header is the input's with SO:coordinate on its @HD line (an
// "@HD\tVN:1.6\tSO:coordinate" line is put first when there is none); nothing else is added.
//
// The temporaries are new files of the call's own beside the prefix, PREFIX.XXXXXX.tmp.bam
// (created exclusively, never through a symbolic link, read back through the descriptor they
// were created with), so no file the sort did not make is written or removed, and two sorts
// with one prefix never share one. The output is written under a temporary name beside
// PREFIX.bam and renamed only once it is complete, so a failed sort never leaves a PREFIX.bam
// that looks finished; every temporary is removed on every way out. These calls never raise:
// they report by result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace seqseek::hts {

enum class SortResult {
  kDone,             // PREFIX.bam written
  kCannotOpenInput,  // the input cannot be opened or is not a BAM or CRAM file with a header
  kReadFailed,       // the input is truncated or holds a malformed record
  kWriteFailed,      // a temporary or the output cannot be created or fully written
  kStopped,          // the stop hook asked to stop
  kNotSupported,     // sorting by read name, or writing to standard output
};

struct SortOptions {
  // Bytes of records (and their sort entries) held in memory before a block is written out.
  std::size_t memoryBudget = 500000000;
  // Worker threads; 0 takes workerThreads().
  int threads = 0;
  // Asked on the calling thread once per record read and once per record written (to a
  // temporary or to the output); true stops the sort. Null: never asked.
  bool (*stop)(void* data) = nullptr;
  void* stopData = nullptr;
  // The FASTA reference of a CRAM input (see samopen); null: htslib's own search.
  const char* reference = nullptr;
};

// Sorts the BAM or CRAM file at input by coordinate into PREFIX.bam with the options above.
SortResult sortByCoordinate(const char* input, const char* prefix, const SortOptions& options);

// The classic entry: byName must be 0 and toStdout 0 (anything else gives kNotSupported);
// maxMem is the memory budget in bytes.
SortResult bam_sort_core_ext(int byName, const char* input, const char* prefix, std::size_t maxMem,
                             int toStdout);

// The header text of a sorted file made from the input's header text: SO:coordinate set on the
// first @HD line (its SO value replaced, or the field appended), or an
// "@HD\tVN:1.6\tSO:coordinate" line put first when there is no @HD line. Trailing zero bytes
// of the stored text are dropped.
std::string coordinateSortedHeaderText(std::string_view text);

}  // namespace seqseek::hts
