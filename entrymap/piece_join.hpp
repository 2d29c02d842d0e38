// The pieces of a scan spread over threads joined in file order into the scan's sink, with the
// polls made where the one-thread scan makes them, and the state the scan is in between pieces
// (the table entry not yet handed on, a multi-row table's last key, the "flat" entry still open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "entrymap/entrymap.hpp"
#include "entrymap/piece_record.hpp"
#include "entrymap/scan_io.hpp"
#include "entrymap/scan_piece.hpp"

namespace seqseek::entrymap {

class Joiner {
 public:
  Joiner(EntrySink& out, StopPoll& stop, const IndexerArguments& args)
      : out_(out), stop_(stop), args_(args), headerPhase_(!args.headerPrefix.empty()) {}

  std::uint64_t at() const noexcept { return at_; }  // where the scan has come to
  bool ended() const noexcept { return ended_; }     // at the end of the file
  const ScanCounts& counts() const noexcept { return counts_; }

  // Whether r's scan began where the scan is, in the state it is in, and ended without error.
  bool holds(const PieceResult& r) const;
  // Whether r holds nothing of the scan: no sync point in its stretch, which the scan has passed.
  bool passed(const PieceResult& r) const { return r.start == kNoStart && at_ >= r.limit; }
  // What a piece that begins here is given, for its scan again on the calling thread.
  ScanPiece here(std::uint64_t limit) const;

  // Hands r's keys, entries and polls on; raises r's failure after them, IterruptedByUser at a
  // stop (after the keys handed on before the poll that met it), KeyNotFound for a "flat" entry
  // before r that has no key.
  void join(const PieceResult& r);
  // The end of the file: the entry still open handed on, and the boundary list closed.
  void finish();

 private:
  void pollTo(const PieceResult& r, std::uint64_t n);
  void handKeys(const PieceResult& r, std::size_t from, std::size_t to);
  void handPositions(const PieceResult& r, bool merge);
  void closeTail();

  EntrySink& out_;
  StopPoll& stop_;
  const IndexerArguments& args_;
  std::uint64_t at_ = 0;
  bool ended_ = false;
  ScanCounts counts_;
  std::uint64_t lines_ = 0;
  std::uint64_t polled_ = 0;    // of the piece being joined
  std::size_t keysHanded_ = 0;  // of its keys (a merged first key counts as handed)
  bool headerPhase_;
  // Tables: the entry not yet handed on, and the key of the last one.
  bool pendingOpen_ = false;
  std::uint64_t pendingStart_ = 0;
  std::uint64_t pendingEnd_ = 0;
  std::string storedKey_;
  // "flat": the entry still open, and the end of the last.
  bool tailOpen_ = false;
  std::uint64_t lastEnd_ = 0;
  std::string tailKey_;
  bool tailKeyMissing_ = false;
  bool tailFallback_ = false;
};

}  // namespace seqseek::entrymap
