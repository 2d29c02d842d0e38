// The pieces of a plain file's scan: scanned by worker threads, each into a record of what its
// scanner handed on and after how many polls, then joined in file order on the calling thread,
// which alone touches the sink, the stop poll and the text observer.
#include "entrymap/piece_scan.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fd_io.hpp"
#include "entrymap/errors.hpp"
#include "entrymap/line_reader.hpp"
#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {
namespace {

// A piece whose stretch of the file holds no sync point: it begins at none.
constexpr std::uint64_t kNoStart = ~std::uint64_t{0};
// A worker keeps a piece's bytes for the text observer up to this many times the piece size;
// the calling thread reads a longer one (a FASTA entry of hundreds of megabytes) itself.
constexpr std::uint64_t kKeptTextPieces = 4;
// Past the piece's end, the text a FASTQ record may take to confirm a guess.
constexpr std::uint64_t kGuessReach = std::uint64_t{4} << 20;

// A plain file read by position, so that readers on several threads share one descriptor.
class PositionedSource final : public InputSource {
 public:
  explicit PositionedSource(int fd) : fd_(fd) {}
  std::size_t read(char* dst, std::size_t n) override {
    const std::size_t got = readAt(pos_, dst, n);
    pos_ += got;
    return got;
  }
  std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) override {
    const ssize_t got = readFullAt(fd_, pos, dst, n);
    if (got < 0) raise(kCannotReadInFile);
    return static_cast<std::size_t>(got);
  }
  void seek(std::uint64_t pos) override { pos_ = pos; }

 private:
  int fd_;
  std::uint64_t pos_ = 0;
};

// A worker's polls: counted for the calling thread to make, and a stop once the scan is called
// off.
class CountedPolls final : public StopPoll {
 public:
  explicit CountedPolls(const std::atomic<bool>& cancel) : cancel_(cancel) {}
  bool takeStop() override {
    ++count;
    return cancel_.load(std::memory_order_relaxed);
  }
  std::uint64_t count = 0;

 private:
  const std::atomic<bool>& cancel_;
};

// What one piece's scan gave: its sink's calls, the polls made before each key, its state.
struct PieceResult final : EntrySink, PieceMarks {
  struct KeyMark {
    std::size_t end;      // in keys, past its newline
    std::uint64_t polls;  // made before it was handed on
  };

  void appendKey(std::string_view key) override {
    keys.append(key);
    keys.push_back('\n');
    keyMarks.push_back({keys.size(), polls->count});
  }
  void addEntry(std::uint64_t start, std::uint64_t end) override {
    positions.push_back(start);
    positions.push_back(end);
  }
  void addStart(std::uint64_t start) override { positions.push_back(start); }
  void addClosing(std::uint64_t) override {}
  void predecessorCloses() override {
    marked = true;
    markPolls = polls->count;
  }

  void reset(std::uint64_t limitGiven) {
    limit = limitGiven;
    start = end = pollCount = markPolls = 0;
    marked = false;
    keys.clear();
    keyMarks.clear();
    positions.clear();
    text.clear();
    failure = nullptr;
    counts = {};
  }

  CountedPolls* polls = nullptr;
  std::uint64_t limit = 0;
  std::uint64_t start = 0;  // the sync point it began at, or kNoStart
  std::uint64_t end = 0;    // where it stopped: the next piece's start, or the end of the file
  std::string keys;
  std::vector<KeyMark> keyMarks;
  std::vector<std::uint64_t> positions;
  bool marked = false;
  std::uint64_t markPolls = 0;
  ScanPiece scan;
  ScanCounts counts;
  std::uint64_t pollCount = 0;
  std::exception_ptr failure;
  std::string text;  // its bytes, for the text observer, when kept
};

std::uint64_t syncPointIn(std::string_view text, std::uint64_t from, bool complete,
                          const IndexerArguments& args) {
  switch (args.kind) {
    case Kind::kFasta: return fastaSyncPoint(text, from, complete);
    case Kind::kFastq: return fastqSyncPoint(text, from, complete);
    case Kind::kFlat: return flatSyncPoint(text, from, complete, args);
    case Kind::kTable:
    case Kind::kMultiRowTable: break;
  }
  return lineSyncPoint(text, from, complete);
}

// Scans pieces on one thread, with a reader and a window of the file of its own.
class PieceScanner {
 public:
  PieceScanner(int fd, const IndexerArguments& args, const std::atomic<bool>& cancel,
               std::uint64_t pieceBytes)
      : fd_(fd), args_(args), source_(fd), reader_(source_), polls_(cancel),
        pieceBytes_(pieceBytes) {
    reader_.pollStopsWith(polls_);
  }

  // The first sync point in [from, limit), or kNoStart.
  std::uint64_t syncPoint(std::uint64_t from, std::uint64_t limit) {
    if (from == 0) return 0;
    const std::uint64_t base = from - 1;  // the byte before tells a line start
    // Past the limit only a FASTQ guess reads on, to confirm a record that begins before it.
    const std::uint64_t reach = limit == ScanPiece::kNoLimit ? limit
                                : args_.kind == Kind::kFastq ? limit - base + kGuessReach
                                                              : limit - base + 1;
    for (std::size_t want = std::size_t{1} << 16;; want *= 2) {
      window_.resize(want);
      window_.resize(source_.readAt(base, window_.data(), want));
      const bool complete = window_.size() < want;
      const std::uint64_t at = syncPointIn(window_, 1, complete, args_);
      if (at != kMoreText) return base + at < limit ? base + at : kNoStart;
      if (want >= reach) return kNoStart;
    }
  }

  // Scans the piece that begins at `start` with what `given` says into r.
  void run(PieceResult& r, std::uint64_t start, const ScanPiece& given, bool keepText) {
    r.start = start;
    r.scan = given;
    r.scan.marks = &r;
    r.polls = &polls_;
    polls_.count = 0;
    std::unique_ptr<ScanChecker> checker = args_.checker ? args_.checker->fork() : nullptr;
    IndexerArguments args = args_;
    args.checker = checker.get();
    try {
      reader_.seek(start);
      r.counts = scanKind(args.kind, reader_, r, args, polls_, &r.scan);
      r.end = r.scan.stopped ? r.scan.end : reader_.position();
      if (keepText && r.end - r.start <= kKeptTextPieces * pieceBytes_) {
        r.text.resize(static_cast<std::size_t>(r.end - r.start));
        r.text.resize(source_.readAt(r.start, r.text.data(), r.text.size()));
      }
    } catch (...) {
      r.failure = std::current_exception();
    }
    r.pollCount = polls_.count;
  }

  void tellText(std::uint64_t from, std::uint64_t to, TextObserver& text) {
    window_.resize(std::size_t{1} << 20);
    while (from < to) {
      const std::size_t n = source_.readAt(
          from, window_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(to - from, window_.size())));
      if (n == 0) return;
      text.text(std::string_view(window_.data(), n));
      from += n;
    }
  }

 private:
  int fd_;
  IndexerArguments args_;
  PositionedSource source_;
  LineReader reader_;
  CountedPolls polls_;
  std::uint64_t pieceBytes_;
  std::string window_;
};

// The pieces joined in file order into the scan's sink, with the polls made between the keys
// where the one-thread scan makes them, and the state the scan is in between pieces.
class Joiner {
 public:
  Joiner(EntrySink& out, StopPoll& stop, const IndexerArguments& args)
      : out_(out), stop_(stop), args_(args), headerPhase_(!args.headerPrefix.empty()) {}

  std::uint64_t at() const noexcept { return at_; }
  bool ended() const noexcept { return ended_; }
  const ScanCounts& counts() const noexcept { return counts_; }

  // Whether r's scan began where the scan is, in the state it is in, and ended without error.
  bool holds(const PieceResult& r) const {
    if (r.failure || r.start != at_) return false;
    // A table piece takes the header block to be over, unless it begins at the top.
    const bool tables = args_.kind == Kind::kTable || args_.kind == Kind::kMultiRowTable;
    return !tables || r.scan.top || !headerPhase_ || !args_.commentPrefix.empty();
  }
  // Whether r holds nothing of the scan: no sync point in its stretch, which the scan has passed.
  bool passed(const PieceResult& r) const { return r.start == kNoStart && at_ >= r.limit; }

  // What a piece that begins here is given, for its scan again on the calling thread.
  ScanPiece here(std::uint64_t limit) const {
    ScanPiece p;
    p.limit = limit;
    p.top = at_ == 0;
    p.headerPhase = headerPhase_;
    p.base = counts_;
    p.lineNumber = lines_;
    return p;
  }

  // Hands r's keys, entries and polls on; raises its failure after them. The polls are made in
  // one run before the keys: a stop among them leaves the keys handed on before it, as the
  // one-thread scan does.
  void join(const PieceResult& r) {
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

  // The end of the file: the entry still open handed on, and the boundary list closed.
  void finish() {
    switch (args_.kind) {
      case Kind::kFasta:
      case Kind::kFastq: out_.addClosing(at_); return;
      case Kind::kFlat:
        closeTail();
        out_.addClosing(lastEnd_);
        return;
      case Kind::kTable:
      case Kind::kMultiRowTable: break;
    }
    if (pendingOpen_) out_.addEntry(pendingStart_, pendingEnd_);
    out_.addClosing(pendingOpen_ ? pendingEnd_ : pendingStart_);
  }

 private:
  // Makes the piece's polls up to the nth. At a stop, the keys handed on before the poll that
  // met it are written, and IterruptedByUser raised.
  void pollTo(const PieceResult& r, std::uint64_t n) {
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
  void handKeys(const PieceResult& r, std::size_t from, std::size_t to) {
    from = std::max(from, keysHanded_);
    if (from < to) {
      const std::size_t begin = from == 0 ? 0 : r.keyMarks[from - 1].end;
      out_.appendKeyLines(std::string_view(r.keys).substr(begin, r.keyMarks[to - 1].end - begin));
    }
    keysHanded_ = std::max(keysHanded_, to);
  }

  void handPositions(const PieceResult& r, bool merge) {
    const std::vector<std::uint64_t>& p = r.positions;
    switch (args_.kind) {
      case Kind::kFasta:
      case Kind::kFastq:
        for (std::uint64_t start : p) out_.addStart(start);
        return;
      case Kind::kFlat:
        for (std::size_t i = 0; i + 1 < p.size(); i += 2) out_.addEntry(p[i], p[i + 1]);
        if (r.scan.tailOpen) {
          tailOpen_ = true;
          lastEnd_ = r.scan.tailEnd;
          tailKey_ = r.scan.tailKey;
          tailKeyMissing_ = r.scan.tailKeyMissing;
          tailFallback_ = r.scan.tailFallback;
        }
        return;
      case Kind::kTable:
      case Kind::kMultiRowTable: break;
    }
    // Rows before the piece's first entry run on with the entry before it, and so does a first
    // entry whose key is that entry's.
    if (r.scan.leads) pendingEnd_ = r.scan.leadEnd;
    std::size_t i = 0;
    if (merge) {
      pendingEnd_ = p[1];
      i = 2;
    }
    for (; i + 1 < p.size(); i += 2) {
      if (pendingOpen_) out_.addEntry(pendingStart_, pendingEnd_);
      pendingOpen_ = true;
      pendingStart_ = p[i];
      pendingEnd_ = p[i + 1];
    }
    if (!r.scan.firstKey.empty()) storedKey_ = r.scan.lastKey;
  }

  // The "flat" entry open before a piece, closed: its key handed on, or KeyNotFound.
  void closeTail() {
    if (!tailOpen_) return;
    tailOpen_ = false;
    if (!args_.writeKeys) return;
    if (tailKeyMissing_) raise(kKeyNotFound);
    if (tailFallback_) ++counts_.keyFallbacks;
    out_.appendKey(tailKey_);
  }

  EntrySink& out_;
  StopPoll& stop_;
  const IndexerArguments& args_;
  std::uint64_t at_ = 0;
  bool ended_ = false;
  ScanCounts counts_;
  std::uint64_t lines_ = 0;
  std::uint64_t polled_ = 0;      // of the piece being joined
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

// The workers and the pieces they scan, a window of them ahead of the joining.
class PieceWorkers {
 public:
  PieceWorkers(int fd, const IndexerArguments& args, int threads, std::uint64_t pieces,
               std::uint64_t pieceBytes, bool keepText)
      : pieces_(pieces), pieceBytes_(pieceBytes), keepText_(keepText),
        slots_(2 * static_cast<std::size_t>(threads)), ready_(slots_.size(), kNoStart) {
    for (int i = 0; i < threads; ++i)
      workers_.emplace_back([this, fd, &args] { work(fd, args); });
  }
  ~PieceWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancel_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  PieceWorkers(const PieceWorkers&) = delete;
  PieceWorkers& operator=(const PieceWorkers&) = delete;

  std::uint64_t limitOf(std::uint64_t k) const {
    return k + 1 == pieces_ ? ScanPiece::kNoLimit : (k + 1) * pieceBytes_;
  }

  // Piece k, once scanned; valid until released.
  PieceResult& take(std::uint64_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_[k % slots_.size()] == k; });
    return slots_[k % slots_.size()];
  }
  void release(std::uint64_t k) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      joined_ = k + 1;
    }
    changed_.notify_all();
  }

 private:
  void work(int fd, const IndexerArguments& args) {
    PieceScanner scanner(fd, args, cancel_, pieceBytes_);
    for (;;) {
      std::uint64_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
          return cancel_ || next_ >= pieces_ || next_ < joined_ + slots_.size();
        });
        if (cancel_ || next_ >= pieces_) return;
        k = next_++;
      }
      PieceResult& r = slots_[k % slots_.size()];
      r.reset(limitOf(k));
      ScanPiece given;
      given.limit = r.limit;
      given.top = k == 0;
      std::uint64_t start = 0;
      try {
        start = scanner.syncPoint(k * pieceBytes_, r.limit);
      } catch (...) {
        r.failure = std::current_exception();
      }
      if (start != kNoStart && !r.failure) {
        scanner.run(r, start, given, keepText_);
      } else {
        r.start = start;
        r.scan = given;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_[k % slots_.size()] = k;
      }
      changed_.notify_all();
    }
  }

  std::uint64_t pieces_;
  std::uint64_t pieceBytes_;
  bool keepText_;
  std::vector<PieceResult> slots_;  // piece k in slot k % size
  std::vector<std::uint64_t> ready_;  // the piece each slot holds scanned
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> cancel_{false};
  std::uint64_t next_ = 0;    // the first piece no worker took
  std::uint64_t joined_ = 0;  // the pieces joined
  std::vector<std::thread> workers_;
};

std::uint64_t pieceBytesOf(const IndexerArguments& args) {
  return args.pieceBytes > 0 ? args.pieceBytes : kDefaultPieceBytes;
}

}  // namespace

bool scansInPieces(const IndexerArguments& args, std::uint64_t size, int threads) {
  if (threads < 2 || size <= pieceBytesOf(args)) return false;
  return !args.checker || args.checker->fork() != nullptr;
}

ScanCounts scanInPieces(int fd, std::uint64_t size, EntrySink& out, const IndexerArguments& args,
                        StopPoll& stop, TextObserver* text, int threads) {
  const std::uint64_t pieceBytes = pieceBytesOf(args);
  const std::uint64_t pieces = (size + pieceBytes - 1) / pieceBytes;
  const std::atomic<bool> never{false};
  PieceScanner own(fd, args, never, pieceBytes);  // for pieces scanned again here
  Joiner joiner(out, stop, args);
  PieceWorkers workers(fd, args, threads, pieces, pieceBytes, text != nullptr);
  for (std::uint64_t k = 0; k < pieces && !joiner.ended(); ++k) {
    PieceResult& r = workers.take(k);
    if (!joiner.passed(r)) {
      if (!joiner.holds(r)) {
        r.reset(r.limit);
        own.run(r, joiner.at(), joiner.here(r.limit), text != nullptr);
      }
      const std::uint64_t from = joiner.at();
      joiner.join(r);
      if (text) {
        if (r.text.size() == joiner.at() - from)
          text->text(r.text);
        else
          own.tellText(from, joiner.at(), *text);
      }
    }
    workers.release(k);
  }
  joiner.finish();
  return joiner.counts();
}

}  // namespace seqseek::entrymap
