// A scan of one piece of a file, for a scan spread over threads: where the piece begins and
// what its scanner may assume there, and where it stopped and in what state.
//
// A piece begins at a sync point: a place where the one-thread scan begins a pass in a state
// that the file's bytes alone tell (FASTA: a header line; FASTQ: a record's header line;
// tables: any line; "flat": the line after a delimiter line that stands alone). Its scanner
// runs from there as the one-thread scan would, except that what came before the piece is
// unknown to it: the entry still open there is not closed (tables and "flat" leave that to
// whoever joins the pieces), and a multi-row table's first key is not compared with the key
// before it. It stops before the first pass that begins at a sync point at or after `limit`,
// and hands every entry it found, the last one included, to its sink; it never adds the
// closing value of the boundary list.
#pragma once

#include <cstdint>
#include <string>

#include "entrymap/entrymap.hpp"

namespace seqseek::entrymap {

// Hears when a "flat" piece opens its first entry: the entry open before the piece closes there.
class PieceMarks {
 public:
  virtual void predecessorCloses() = 0;

 protected:
  ~PieceMarks() = default;
};

struct ScanPiece {
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

  // Given.
  std::uint64_t limit = kNoLimit;
  bool top = false;              // begins at the top of the file (header block, preamble)
  bool headerPhase = false;      // tables: the header block may still run (when not top)
  ScanCounts base;               // counts before the piece: its entries and lines number after them
  std::uint64_t lineNumber = 0;  // FASTA and FASTQ: lines before the piece, for the checker
  PieceMarks* marks = nullptr;   // "flat"

  // Found.
  bool stopped = false;   // at a sync point at or after limit, not at the end of the file
  std::uint64_t end = 0;  // that sync point
  // Tables: the header phase at the stop.
  bool endHeaderPhase = false;
  // "mrtab": rows before the first entry that continue the entry before the piece (their last
  // end), the first entry's key, and the key of the last entry.
  bool leads = false;
  std::uint64_t leadEnd = 0;
  std::string firstKey;
  std::string lastKey;
  // "flat": the entry still open at the stop or at the end of the file, closed when the next
  // piece opens one (or at the end): its position is with the sink already; its key is here.
  bool tailOpen = false;
  std::uint64_t tailEnd = 0;
  bool tailKeyMissing = false;  // with keys asked for, it has none (KeyNotFound at its close)
  bool tailFallback = false;    // its key is a fallback (ScanCounts::keyFallbacks)
  std::string tailKey;
};

}  // namespace seqseek::entrymap
