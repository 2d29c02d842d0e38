#include "entrymap/piece_join.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

#include "entrymap/errors.hpp"

namespace seqseek::entrymap {

bool Joiner::holds(const PieceResult& r) const {
  if (r.failure || r.start != at_) return false;
  // A table piece takes the header block to be over, unless it begins at the top.
  const bool tables = args_.kind == Kind::kTable || args_.kind == Kind::kMultiRowTable;
  return !tables || r.scan.top || !headerPhase_ || !args_.commentPrefix.empty();
}

ScanPiece Joiner::here(std::uint64_t limit) const {
  ScanPiece p;
  p.limit = limit;
  p.top = at_ == 0;
  p.headerPhase = headerPhase_;
  p.base = counts_;
  p.lineNumber = lines_;
  return p;
}

// The polls are made in one run before the keys: a stop among them leaves the keys handed on
// before it, as the one-thread scan does.
void Joiner::join(const PieceResult& r) {
  polled_ = 0;
  keysHanded_ = 0;
  if (args_.kind == Kind::kFlat && r.marked) {
    pollTo(r, r.markPolls);
    closeTail();
  }
  const bool merge = args_.kind == Kind::kMultiRowTable && pendingOpen_ &&
                     !r.scan.firstKey.empty() && r.scan.firstKey == storedKey_;
  keysHanded_ = merge && args_.writeKeys ? 1 : 0;
  pollTo(r, r.pollCount);
  handKeys(r, keysHanded_, r.keyMarks.size());
  if (r.failure) std::rethrow_exception(r.failure);
  handPositions(r, merge);
  ScanCounts delta;
  delta.entryCount = r.counts.entryCount - r.scan.base.entryCount - (merge ? 1 : 0);
  delta.lineCount = r.counts.lineCount - r.scan.base.lineCount;
  delta.keyFallbacks = r.counts.keyFallbacks - r.scan.base.keyFallbacks;
  counts_.entryCount += delta.entryCount;
  counts_.lineCount += delta.lineCount;
  counts_.keyFallbacks += delta.keyFallbacks;
  lines_ += delta.lineCount;
  headerPhase_ = r.scan.endHeaderPhase;
  at_ = r.end;
  ended_ = !r.scan.stopped;
}

void Joiner::finish() {
  switch (args_.kind) {
    case Kind::kFasta:
    case Kind::kFastq:
      out_.addClosing(at_);
      return;
    case Kind::kFlat:
      closeTail();
      out_.addClosing(lastEnd_);
      return;
    case Kind::kTable:
    case Kind::kMultiRowTable:
      break;
  }
  if (pendingOpen_) out_.addEntry(pendingStart_, pendingEnd_);
  out_.addClosing(pendingOpen_ ? pendingEnd_ : pendingStart_);
}

// Makes the piece's polls up to the nth. At a stop, the keys handed on before the poll that
// met it are written, and IterruptedByUser raised.
void Joiner::pollTo(const PieceResult& r, std::uint64_t n) {
  if (n <= polled_) return;
  const std::uint64_t want = n - polled_;
  const std::uint64_t quiet = stop_.takeStops(want);
  if (quiet < want) {
    const std::uint64_t stoppedAt = polled_ + quiet + 1;
    std::size_t last = 0;
    while (last < r.keyMarks.size() && r.keyMarks[last].polls < stoppedAt) ++last;
    handKeys(r, keysHanded_, last);
    raise(kIterruptedByUser);
  }
  polled_ = n;
}

// The key lines [from, to) of r not yet handed on, at once.
void Joiner::handKeys(const PieceResult& r, std::size_t from, std::size_t to) {
  from = std::max(from, keysHanded_);
  if (from < to) {
    const std::size_t begin = from == 0 ? 0 : r.keyMarks[from - 1].end;
    out_.appendKeyLines(std::string_view(r.keys).substr(begin, r.keyMarks[to - 1].end - begin));
  }
  keysHanded_ = std::max(keysHanded_, to);
}

void Joiner::handPositions(const PieceResult& r, bool merge) {
  const std::vector<std::uint64_t>& p = r.positions;
  switch (args_.kind) {
    case Kind::kFasta:
    case Kind::kFastq:
      out_.addStarts(p.data(), p.size());
      return;
    case Kind::kFlat:
      out_.addEntries(p.data(), p.size() / 2);
      if (r.scan.tailOpen) {
        tailOpen_ = true;
        lastEnd_ = r.scan.tailEnd;
        tailKey_ = r.scan.tailKey;
        tailKeyMissing_ = r.scan.tailKeyMissing;
        tailFallback_ = r.scan.tailFallback;
      }
      return;
    case Kind::kTable:
    case Kind::kMultiRowTable:
      break;
  }
  // Rows before the piece's first entry run on with the entry before it, and so does a first
  // entry whose key is that entry's.
  if (r.scan.leads) pendingEnd_ = r.scan.leadEnd;
  std::size_t i = 0;
  if (merge) {
    pendingEnd_ = p[1];
    i = 2;
  }
  // Each entry is handed on when the next one begins; the piece's last one stays pending.
  if (i + 1 < p.size()) {
    if (pendingOpen_) out_.addEntry(pendingStart_, pendingEnd_);
    const std::size_t last = p.size() - 2;
    out_.addEntries(p.data() + i, (last - i) / 2);
    pendingOpen_ = true;
    pendingStart_ = p[last];
    pendingEnd_ = p[last + 1];
  }
  if (!r.scan.firstKey.empty()) storedKey_ = r.scan.lastKey;
}

// The "flat" entry open before a piece, closed: its key handed on, or KeyNotFound.
void Joiner::closeTail() {
  if (!tailOpen_) return;
  tailOpen_ = false;
  if (!args_.writeKeys) return;
  if (tailKeyMissing_) raise(kKeyNotFound);
  if (tailFallback_) ++counts_.keyFallbacks;
  out_.appendKey(tailKey_);
}

}  // namespace seqseek::entrymap
