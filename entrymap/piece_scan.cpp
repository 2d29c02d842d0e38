// The pieces of a plain file's scan: scanned by worker threads, each into a record of what its
// scanner handed on and after how many polls, then joined in file order on the calling thread,
// which alone touches the sink, the stop poll and the text observer.
#include "entrymap/piece_scan.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/fd_io.hpp"
#include "entrymap/errors.hpp"
#include "entrymap/line_reader.hpp"
#include "entrymap/piece_join.hpp"
#include "entrymap/piece_record.hpp"
#include "entrymap/scanners.hpp"
#include "entrymap/text_relay.hpp"

namespace seqseek::entrymap {
namespace {

// A worker keeps a piece's bytes for the text observer up to this many times the piece size;
// the relay's thread reads a longer one (a FASTA entry of hundreds of megabytes) itself.
constexpr std::uint64_t kKeptTextPieces = 4;
// Past the piece's end, the text a FASTQ record may take to confirm a guess.
constexpr std::uint64_t kGuessReach = std::uint64_t{4} << 20;

// A plain file read by position, so that readers on several threads share one descriptor.
// While `keep` is set, what read() gives from `keptFrom` on is also kept there, as long as the
// reads follow each other.
class PositionedSource final : public InputSource {
 public:
  explicit PositionedSource(int fd) : fd_(fd) {}
  std::size_t read(char* dst, std::size_t n) override {
    const std::size_t got = readAt(pos_, dst, n);
    if (keep && keptFrom + keep->size() == pos_) {
      if (keep->size() + got <= keepLimit)
        keep->append(dst, got);
      else
        keep = nullptr;  // a piece this long is read again on the relay's thread
    }
    pos_ += got;
    return got;
  }
  std::size_t readAt(std::uint64_t pos, char* dst, std::size_t n) override {
    const ssize_t got = readFullAt(fd_, pos, dst, n);
    if (got < 0) raise(kCannotReadInFile);
    return static_cast<std::size_t>(got);
  }
  void seek(std::uint64_t pos) override { pos_ = pos; }

  TextBytes* keep = nullptr;
  std::uint64_t keptFrom = 0;
  std::uint64_t keepLimit = 0;  // bytes kept at most; past them keeping stops

 private:
  int fd_;
  std::uint64_t pos_ = 0;
};

std::uint64_t syncPointIn(std::string_view text, std::uint64_t from, bool complete,
                          const IndexerArguments& args) {
  switch (args.kind) {
    case Kind::kFasta:
      // A checked FASTA piece begins at a header, so that its checker sees whole entries.
      if (args.checker) return fastaSyncPoint(text, from, complete);
      break;
    case Kind::kFastq:
      return fastqSyncPoint(text, from, complete);
    case Kind::kFlat:
      return flatSyncPoint(text, from, complete, args);
    case Kind::kTable:
    case Kind::kMultiRowTable:
      break;
  }
  return lineSyncPoint(text, from, complete);
}

// Scans pieces on one thread, with a reader and a window of the file of its own.
class PieceScanner {
 public:
  PieceScanner(int fd, const IndexerArguments& args, const std::atomic<bool>& cancel,
               std::uint64_t pieceBytes)
      : args_(args), source_(fd), reader_(source_), polls_(cancel), pieceBytes_(pieceBytes) {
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
    // The window grows by what it lacks, each read into an aligned place of it.
    window_.clear();
    for (std::size_t want = std::size_t{1} << 16;; want *= 2) {
      const std::size_t have = window_.size();
      char* into = window_.more(want - have);
      window_.resize(have + source_.readAt(base + have, into, want - have));
      const bool complete = window_.size() < want;
      const std::uint64_t at = syncPointIn(window_.view(), 1, complete, args_);
      if (at != kMoreText) {
        // Past the end of the file (which shrank) the piece begins where it would, and is empty.
        const std::uint64_t pos = base + std::max<std::uint64_t>(at, 1);
        return pos < limit ? pos : kNoStart;
      }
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
    // The bytes the reader reads are kept as it reads them; a piece whose reads skip (its start
    // was in the reader's buffer, or the scan sought) is read again for them.
    r.text.clear();
    if (keepText) {
      source_.keep = &r.text;
      source_.keptFrom = start;
      // With the reader's look-ahead past the piece's end.
      source_.keepLimit = kKeptTextPieces * pieceBytes_ + LineReader::kDefaultBlockSize;
    }
    try {
      reader_.seek(start);
      r.counts = scanKind(args.kind, reader_, r, args, polls_, &r.scan);
      r.end = r.scan.stopped ? r.scan.end : reader_.position();
      source_.keep = nullptr;
      const std::uint64_t n = r.end - r.start;
      if (keepText && r.text.size() < n && n <= kKeptTextPieces * pieceBytes_) {
        char* into = r.text.room(static_cast<std::size_t>(n));
        r.text.resize(source_.readAt(r.start, into, static_cast<std::size_t>(n)));
      }
      r.text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(n, r.text.size())));
    } catch (...) {
      r.failure = std::current_exception();
    }
    source_.keep = nullptr;
    r.pollCount = polls_.count;
  }

 private:
  IndexerArguments args_;
  PositionedSource source_;
  LineReader reader_;
  CountedPolls polls_;
  std::uint64_t pieceBytes_;
  TextBytes window_;  // the stretch a sync point is looked for in
};

// The workers and the pieces they scan, far ahead of the joining through pieces that hold no
// sync point (inside a long entry), but never more than a few pieces' records at once: a piece
// that holds one takes one of a few records, granted in piece order so that the piece the
// joining waits for always gets one.
class PieceWorkers {
 public:
  PieceWorkers(int fd, const IndexerArguments& args, int threads, std::uint64_t pieces,
               std::uint64_t pieceBytes, bool keepText)
      : fd_(fd),
        args_(args),
        pieces_(pieces),
        pieceBytes_(pieceBytes),
        keepText_(keepText),
        slots_(kSlotsPerThread * static_cast<std::size_t>(threads)) {
    for (int i = 0; i < std::min(2 * threads, kMaxRecords); ++i) {
      records_.push_back(std::make_unique<PieceResult>());
      free_.push_back(records_.back().get());
    }
    // Fewer workers when the system refuses threads, or none: the calling thread then scans
    // each piece as it takes it.
    try {
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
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

  // Piece k, once scanned; valid until released.
  PieceResult& take(std::uint64_t k) {
    Slot& slot = slots_[k % slots_.size()];
    if (workers_.empty()) {
      if (!inline_) inline_ = std::make_unique<PieceScanner>(fd_, args_, cancel_, pieceBytes_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = k + 1;
        slot.decided = false;
      }
      scanPiece(*inline_, k);
      return *slot.result;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slot.ready == k; });
    return *slot.result;
  }
  void release(std::uint64_t k) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Slot& slot = slots_[k % slots_.size()];
      if (slot.result != &slot.none) free_.push_back(slot.result);
      slot.result = nullptr;
      joined_ = k + 1;
    }
    changed_.notify_all();
  }

 private:
  // Slots per worker thread: how far ahead the workers may run through pieces without records.
  static constexpr std::size_t kSlotsPerThread = 32;
  // Records at most, whatever the thread count: each may hold a piece's keys and entries.
  static constexpr int kMaxRecords = 16;

  struct Slot {
    std::uint64_t ready = kNoStart;  // the piece it holds scanned
    bool decided = false;            // its piece has a record, or needs none
    PieceResult* result = nullptr;
    PieceResult none;  // for a piece without a sync point, or whose search failed
  };

  void work() {
    PieceScanner scanner(fd_, args_, cancel_, pieceBytes_);
    for (;;) {
      std::uint64_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(
            lock, [&] { return cancel_ || next_ >= pieces_ || next_ < joined_ + slots_.size(); });
        if (cancel_ || next_ >= pieces_) return;
        k = next_++;
        slots_[k % slots_.size()].decided = false;
      }
      scanPiece(scanner, k);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[k % slots_.size()].ready = k;
      }
      changed_.notify_all();
    }
  }

  std::uint64_t limitOf(std::uint64_t k) const {
    return k + 1 == pieces_ ? ScanPiece::kNoLimit : (k + 1) * pieceBytes_;
  }

  // Marks piece k's slot decided and moves the grant past the decided slots.
  void decide(std::uint64_t k) {
    slots_[k % slots_.size()].decided = true;
    while (granted_ < next_ && slots_[granted_ % slots_.size()].decided) ++granted_;
    changed_.notify_all();
  }

  // A record for piece k, once every piece before it has one or needs none; null when the scan
  // is called off.
  PieceResult* record(std::uint64_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return cancel_ || (granted_ == k && !free_.empty()); });
    if (cancel_) return nullptr;
    PieceResult* r = free_.back();
    free_.pop_back();
    slots_[k % slots_.size()].result = r;
    decide(k);
    return r;
  }

  // Piece k into its slot: from the first sync point of its stretch, or none.
  void scanPiece(PieceScanner& scanner, std::uint64_t k) {
    Slot& slot = slots_[k % slots_.size()];
    const std::uint64_t limit = limitOf(k);
    ScanPiece given;
    given.limit = limit;
    given.top = k == 0;
    std::uint64_t start = kNoStart;
    std::exception_ptr failure;
    try {
      start = scanner.syncPoint(k * pieceBytes_, limit);
    } catch (...) {
      failure = std::current_exception();
    }
    PieceResult* r = start != kNoStart && !failure ? record(k) : nullptr;
    if (!r) {
      slot.none.reset(limit);
      slot.none.start = start;
      slot.none.scan = given;
      slot.none.failure = failure;
      std::lock_guard<std::mutex> lock(mutex_);
      slot.result = &slot.none;
      decide(k);
      return;
    }
    r->reset(limit);
    scanner.run(*r, start, given, keepText_);
  }

  int fd_;
  const IndexerArguments& args_;
  std::unique_ptr<PieceScanner> inline_;  // without workers
  std::uint64_t pieces_;
  std::uint64_t pieceBytes_;
  bool keepText_;
  std::vector<Slot> slots_;  // piece k in slot k % size
  std::vector<std::unique_ptr<PieceResult>> records_;
  std::vector<PieceResult*> free_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> cancel_{false};
  std::uint64_t next_ = 0;     // the first piece no worker took
  std::uint64_t granted_ = 0;  // the first piece not yet decided
  std::uint64_t joined_ = 0;   // the pieces joined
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
  std::optional<TextRelay> relay;
  if (text) relay.emplace(*text, fd);
  PieceWorkers workers(fd, args, threads, pieces, pieceBytes, text != nullptr);
  PieceResult again;  // a piece scanned again here
  for (std::uint64_t k = 0; k < pieces && !joiner.ended(); ++k) {
    PieceResult* taken = &workers.take(k);
    if (!joiner.passed(*taken)) {
      if (!joiner.holds(*taken)) {
        again.reset(taken->limit);
        own.run(again, joiner.at(), joiner.here(taken->limit), text != nullptr);
        taken = &again;
      }
      PieceResult& r = *taken;
      const std::uint64_t from = joiner.at();
      joiner.join(r);
      // The descriptor's offset follows the joined text, as a one-thread scan's reads move it,
      // for whoever watches the progress (seqseek index draws it from there).
      (void)::lseek(fd, static_cast<off_t>(joiner.at()), SEEK_SET);
      if (relay) {
        if (r.text.size() == joiner.at() - from && r.text.size() > 0)
          relay->hand(r.text);
        else
          relay->handRange(from, joiner.at());
      }
    }
    workers.release(k);
  }
  joiner.finish();
  if (relay) relay->finish();
  return joiner.counts();
}

}  // namespace seqseek::entrymap
