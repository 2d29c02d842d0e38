// A large region read in pieces: worker threads each read and decompress pieces of the region on
// a handle of their own and keep the records that overlap it, and the calling thread hands the
// pieces' records over in file order. A piece begins at a record start taken from the index;
// the calling thread checks that the piece before ends exactly there before it uses a piece, and
// otherwise reads on by itself from where the records really end, so a misleading index costs
// time, never records. Workers never call the host: the callbacks run on the calling thread.
#include "alignport/hts/fetch_pieces.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "alignport/hts/bai.hpp"
#include "alignport/hts/handles.hpp"
#include "hts/open.hpp"

namespace seqseek::hts {
namespace {

// Compressed bytes a piece spans, about: small enough to share the work out evenly, large
// enough that a piece's index query and hand-over cost little beside its reading.
constexpr std::uint64_t kPieceSpan = std::uint64_t{1} << 19;
constexpr std::size_t kMaxPieces = 4096;
// Record bytes a worker holds for one piece at most; the calling thread reads the rest of a
// piece beyond that (many records piled on a few positions) itself.
constexpr std::size_t kPieceCap = std::size_t{8} << 20;

std::uint64_t blockOf(std::uint64_t virtualOffset) { return virtualOffset >> 16; }

// The region as the iterator has it, and the virtual offsets its reading begins and ends at.
struct Region {
  int tid = 0;
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// How a read of records ended: at the offset it was to reach, at the end of the region's
// records (or a read error, or a stopped callback) with `result` what the fetch returns, or
// stopped by its sink before the record at `at`.
enum class ReadEnd { kReached, kRecordsEnd, kHeld };

struct ReadResult {
  ReadEnd how = ReadEnd::kReached;
  int result = 0;
  std::uint64_t at = 0;  // the virtual offset after the last record taken
};

// What a sink answers for a record: take it and go on, stop before it, or end the read with
// `result` (the fetch's answer).
struct SinkAnswer {
  bool go = true;
  bool hold = false;
  int result = 0;
};

// Reads the records from the handle's place until it reaches `until`, keeping those of the
// region as the iterator does: the records end at another reference or at the region's end (the
// file is sorted), and a record that ends before the region begins is passed over. Counts in
// `scanned` the records passed over and those the sink took.
template <class Sink>
ReadResult readRecords(BGZF* in, bam1_t* record, const Region& r, std::uint64_t until,
                       std::uint64_t& scanned, Sink&& sink) {
  for (;;) {
    const auto at = static_cast<std::uint64_t>(bgzf_tell(in));
    if (at >= until) return {ReadEnd::kReached, 0, at};
    const int n = bam_read1(in, record);
    if (n < 0) return {ReadEnd::kRecordsEnd, n == -1 ? (in->errcode != 0 ? -2 : 0) : n, at};
    const bam1_core_t& c = record->core;
    if (c.tid != r.tid || c.pos >= r.end) return {ReadEnd::kRecordsEnd, 0, at};
    if (bam_endpos(record) <= r.begin) {
      ++scanned;
      continue;
    }
    const SinkAnswer answer = sink(record);
    if (answer.hold) return {ReadEnd::kHeld, 0, at};
    ++scanned;
    if (!answer.go) return {ReadEnd::kRecordsEnd, answer.result, at};
  }
}

// A record as a piece stores it when it goes to a record callback: its core and data length,
// then its data, each padded to 8 bytes so that the data keeps the alignment htslib's accessors
// expect. For a row fetch a piece holds the rows, one after another.
struct StoredHead {
  bam1_core_t core;
  std::uint32_t dataLength;
};
constexpr std::size_t padded(std::size_t n) { return (n + 7) & ~std::size_t{7}; }
constexpr std::size_t kStoredHead = padded(sizeof(StoredHead));

void store(std::vector<std::byte>& piece, const bam1_t* record, const Delivery& d) {
  const std::size_t at = piece.size();
  if (d.rows) {
    piece.resize(at + padded(d.rows->rowSize));
    d.rows->fill(record, piece.data() + at);
    return;
  }
  const auto length = static_cast<std::size_t>(record->l_data);
  piece.resize(at + kStoredHead + padded(length));
  const StoredHead head{record->core, static_cast<std::uint32_t>(length)};
  std::memcpy(piece.data() + at, &head, sizeof head);
  std::memcpy(piece.data() + at + kStoredHead, record->data, length);
}

// Hands a piece's stored records (already checked) or rows over; the answer of the first that
// stops the fetch, else 1.
int handOverStored(const std::vector<std::byte>& piece, const Delivery& d) {
  if (d.rows) {
    const std::size_t step = padded(d.rows->rowSize);
    for (std::size_t at = 0; at < piece.size(); at += step)
      if (answerOf(d.rows->take(piece.data() + at, d.data), d) == 0) return 0;
    return 1;
  }
  for (std::size_t at = 0; at < piece.size();) {
    StoredHead head;
    std::memcpy(&head, piece.data() + at, sizeof head);
    bam1_t view{};
    view.core = head.core;
    view.l_data = static_cast<int>(head.dataLength);
    view.m_data = head.dataLength;
    view.data =
        reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(piece.data())) + at + kStoredHead;
    if (answerOf(d.func(&view, d.data), d) == 0) return 0;
    at += kStoredHead + padded(head.dataLength);
  }
  return 1;
}

// One piece: the virtual offsets it spans, and once read, its records, how the read ended and
// the records it counted (readRecords' scanned).
struct Piece {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool claimed = false;
  bool done = false;
  std::vector<std::byte> records;
  ReadResult end;
  std::uint64_t scanned = 0;
};

// Reads one piece on a handle; `abort` makes it end early (its records are then not used).
void readPiece(BGZF* in, bam1_t* record, const Region& r, const Delivery& d, Piece& piece,
               const std::atomic<bool>& abort) {
  if (!in || !record || bgzf_seek(in, static_cast<std::int64_t>(piece.from), SEEK_SET) < 0) {
    piece.end = {ReadEnd::kRecordsEnd, -2, piece.from};
    return;
  }
  try {
    piece.end = readRecords(in, record, r, piece.to, piece.scanned, [&](const bam1_t* b) {
      if (abort.load(std::memory_order_relaxed)) return SinkAnswer{false, false, -1};
      if (piece.records.size() >= kPieceCap) return SinkAnswer{false, true, 0};
      if (!deliverable(b, d)) return SinkAnswer{false, false, -2};
      store(piece.records, b, d);
      return SinkAnswer{};
    });
  } catch (const std::bad_alloc&) {
    piece.end = {ReadEnd::kRecordsEnd, -1, piece.from};
  }
}

// The record starts the pieces begin at: the region's first chunk start, then the first chunk
// start of a one-base query at evenly spaced positions, in increasing order; the last is where
// the region's reading ends.
std::vector<std::uint64_t> cutsOf(const bam_index_t* index, const bam_header_t* header,
                                  const Region& r, int threads) {
  const std::uint64_t span = blockOf(r.last) - blockOf(r.first);
  const auto pieces = static_cast<std::int64_t>(std::clamp<std::uint64_t>(
      span / kPieceSpan, static_cast<std::uint64_t>(threads), kMaxPieces));
  const std::int64_t end =
      std::min<std::int64_t>(r.end, static_cast<std::int64_t>(header->target_len[r.tid]));
  std::vector<std::uint64_t> cuts{r.first};
  for (std::int64_t j = 1; j < pieces && end > r.begin; ++j) {
    const std::int64_t position = r.begin + (end - r.begin) * j / pieces;
    HtsItr itr(sam_itr_queryi(index->loaded.get(), r.tid, position, position + 1));
    if (!itr || itr->n_off <= 0) continue;
    const std::uint64_t start = itr->off[0].u;
    if (start > r.first && start < r.last) cuts.push_back(start);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.push_back(r.last);
  return cuts;
}

// The pieces and the workers that read them, in order, at most `window` pieces ahead of the
// last one handed over. When no worker could be started, the calling thread reads the pieces
// itself. Destroying it stops the
// workers and joins them.
class PieceReaders {
 public:
  PieceReaders(const char* path, const Region& region, const Delivery& delivery,
               const std::vector<std::uint64_t>& cuts, int threads)
      : path_(path),
        region_(region),
        delivery_(delivery),
        window_(2 * static_cast<std::size_t>(threads)) {
    pieces_.resize(cuts.size() - 1);
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
      pieces_[k].from = cuts[k];
      pieces_[k].to = cuts[k + 1];
    }
    try {
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer workers, or none: the calling thread reads what they do not.
    }
  }

  ~PieceReaders() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    abort_.store(true);
    room_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  PieceReaders(const PieceReaders&) = delete;
  PieceReaders& operator=(const PieceReaders&) = delete;

  std::size_t size() const { return pieces_.size(); }

  // Piece k, read; on `in`, the calling thread's handle, when there are no workers.
  Piece& wait(std::size_t k, BGZF* in, bam1_t* record) {
    std::unique_lock<std::mutex> lock(mutex_);
    Piece& piece = pieces_[k];
    if (!piece.claimed && workers_.empty()) {
      piece.claimed = true;
      next_ = std::max(next_, k + 1);
      lock.unlock();
      readPiece(in, record, region_, delivery_, piece, abort_);
      lock.lock();
      piece.done = true;
    }
    ready_.wait(lock, [&] { return piece.done; });
    return piece;
  }

  // Frees piece k's records and lets the workers read further ahead.
  void release(std::size_t k) {
    std::vector<std::byte> records;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records.swap(pieces_[k].records);
      released_ = k + 1;
    }
    room_.notify_one();  // one more piece may be taken
  }

 private:
  void work() {
    Bgzf in(openBgzf(path_));
    Bam1 record(bam_init1());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // A worker stays until the readers stop, even with every piece taken.
      room_.wait(lock, [&] {
        return stopping_ || (next_ < pieces_.size() && next_ < released_ + window_);
      });
      if (stopping_) return;
      Piece& piece = pieces_[next_++];
      piece.claimed = true;
      lock.unlock();
      readPiece(in.get(), record.get(), region_, delivery_, piece, abort_);
      lock.lock();
      piece.done = true;
      ready_.notify_one();  // only the calling thread waits for pieces
    }
  }

  const char* path_;
  const Region region_;
  const Delivery delivery_;
  const std::size_t window_;
  std::vector<Piece> pieces_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a piece is read
  std::condition_variable room_;   // a piece is handed over, or the readers stop
  std::size_t next_ = 0;           // the first piece no one has taken
  std::size_t released_ = 0;       // pieces handed over
  bool stopping_ = false;
  std::atomic<bool> abort_{false};
  std::vector<std::thread> workers_;
};

// The fetch's answer for a hand-over that ended the records: the result, or -1 for a stopped
// callback (handOver's 0).
int fetchAnswer(int handedOver) { return handedOver == 0 ? -1 : handedOver; }

}  // namespace

int deliverInPieces(const char* path, const bam_index_t* index, const hts_itr_t* itr, int threads,
                    const Delivery& d, std::uint64_t& scanned) {
  const Region region{d.tid, itr->beg, itr->end, itr->off[0].u, itr->off[itr->n_off - 1].v};
  const std::vector<std::uint64_t> cuts = cutsOf(index, d.header, region, threads);
  Bgzf in(openBgzf(path));
  Bam1 record(bam_init1());
  if (!in) return -2;
  if (!record) return -1;

  // Reads on by itself from `from` to the end of the region.
  const auto readOn = [&](std::uint64_t from, std::uint64_t until, ReadResult& out) {
    if (bgzf_seek(in.get(), static_cast<std::int64_t>(from), SEEK_SET) < 0) {
      out = {ReadEnd::kRecordsEnd, -2, from};
      return;
    }
    out = readRecords(in.get(), record.get(), region, until, scanned, [&](const bam1_t* b) {
      const int next = handOver(b, d);
      return next > 0 ? SinkAnswer{} : SinkAnswer{false, false, fetchAnswer(next)};
    });
  };

  PieceReaders readers(path, region, d, cuts, threads);
  for (std::size_t k = 0; k < readers.size(); ++k) {
    Piece& piece = readers.wait(k, in.get(), record.get());
    const int handed = handOverStored(piece.records, d);
    if (handed <= 0) return fetchAnswer(handed);
    scanned += piece.scanned;
    ReadResult end = piece.end;
    if (end.how == ReadEnd::kHeld) readOn(end.at, piece.to, end);
    if (end.how == ReadEnd::kRecordsEnd) return end.result;
    readers.release(k);
    // A piece after this one begins where its records begin only when this one ends there.
    if (k + 1 < readers.size() && end.at != piece.to) {
      readOn(end.at, region.last, end);
      return end.result;
    }
  }
  return 0;
}

}  // namespace seqseek::hts
