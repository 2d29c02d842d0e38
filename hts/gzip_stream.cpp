/*
 * Decodes a gzip source from start to end in pieces and, each time the text reaches a multiple of
 * the spacing, hands a copy of the decoder to a search that goes on to the next usable boundary
 * and records it as a checkpoint. Searches run one after another, on a helper thread or within
 * submit, so the set grows in text order. The set itself has no lock: the caller's thread touches
 * it only after waitIdle. The index can be had once next has returned an empty piece.
 */
#include "hts/gzip_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "hts/gzip_cursor.hpp"
#include "hts/gzip_error.hpp"
#include "hts/gzip_hash.hpp"
#include "hts/gzip_reader.hpp"
#include "hts/worker_threads.hpp"

namespace seqseek::hts {

namespace {

// Compressed bytes per read: small enough that they are still in cache when ISA-L takes them.
constexpr std::size_t kStreamChunk = 128u << 10;
constexpr std::size_t kSearchChunk = 64u << 10;
// Searches waiting for the helper before the stream waits for it.
constexpr std::size_t kQueueLimit = 2;

// One search for a checkpoint: the decoder taken over at the point where the text reached the
// spacing, and the text before that point.
struct Search {
  explicit Search(const ByteSource& source) : cursor(source, kSearchChunk) {}
  GzipCursor cursor;
  TextBuffer text;
};

}  // namespace

struct GzipStream::Impl {
  Impl(const ByteSource& s, GzipStreamOptions o)
      : source(s),
        options(o),
        cursor(s, kStreamChunk),
        set(CheckpointSet::withSpill(o.spillDirectory)),
        buffer(kWindowSize + o.pieceSize),
        nextCheckpoint(o.spacing) {
    cursor.observeInput([this](const std::uint8_t* p, std::size_t n) { hash.update(p, n); });
    cursor.startMember(0, 0);
    // The start of the text is a checkpoint without a window. It also keeps the set from being
    // empty, which search relies on when it looks at the last point.
    set.append(Boundary{0, 0, true}, {});
    threaded = (options.threads == 0 ? workerThreads() : options.threads) > 1;
  }
  // The helper uses the members, so it must be joined before they go. Setting stop under the mutex
  // keeps the wake-up from falling between the helper's check and its sleep.
  ~Impl() {
    if (helper.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      wake.notify_all();
      helper.join();
    }
  }

  void submit(const std::uint8_t* textEnd, std::uint64_t textPos);
  void search(Search& s);
  void helperLoop();
  void waitIdle();
  // The exchange clears the error, so it is thrown once. Call it with the mutex held or the helper
  // idle.
  void rethrowHelperError() {
    if (helperError) std::rethrow_exception(std::exchange(helperError, nullptr));
  }

  const ByteSource& source;
  GzipStreamOptions options;
  GzipCursor cursor;
  ContentHash hash;
  CheckpointSet set;
  std::vector<std::uint8_t> buffer;  // the history, then the piece
  // The bytes of history held, placed right up against offset kWindowSize, where the piece starts.
  // Valid text is thus [kWindowSize - history, kWindowSize + piece) of the buffer.
  std::size_t history = 0;
  std::size_t piece = 0;
  std::uint64_t nextCheckpoint;
  bool finished = false;
  bool taken = false;  // the checkpoints were moved out
  std::unique_ptr<GzipReader> reader;

  bool threaded = false;
  std::thread helper;
  // Guards queue, spare, busy, stop and helperError.
  std::mutex mutex;
  std::condition_variable wake;  // work for the helper, or stop
  std::condition_variable idle;  // a search done
  std::deque<std::unique_ptr<Search>> queue;
  std::vector<std::unique_ptr<Search>> spare;
  // A search has left the queue but still runs, so an empty queue alone does not mean idle.
  bool busy = false;
  bool stop = false;
  std::exception_ptr helperError;
};

void GzipStream::Impl::search(Search& s) {
  Boundary found;
  try {
    if (!s.cursor.nextBoundary(s.text, found)) return;
  } catch (const GzipError&) {
    // Damaged data: the stream meets the same fault when it gets there, and reports it.
    return;
  }
  const Checkpoint& last = set.points().back();
  // Two searches can end at the same boundary: with a spacing of 1 MiB and a block that runs from
  // 0.9 to 2.5 MiB, those begun at 1 and 2 MiB both find 2.5, and the second is dropped here.
  if (found.textPos <= last.at.textPos || found.bitPos <= last.at.bitPos) return;
  std::string compressed;
  if (!found.memberStart) {
    const std::size_t w =
        static_cast<std::size_t>(std::min<std::uint64_t>(found.textPos, kWindowSize));
    compressWindow(s.text.data() + s.text.size() - w, w, compressed);
  }
  set.append(found, compressed);
}

void GzipStream::Impl::helperLoop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stop || !queue.empty(); });
    // Stop alone does not end the loop: searches still queued are done first.
    if (queue.empty()) return;
    std::unique_ptr<Search> s = std::move(queue.front());
    queue.pop_front();
    busy = true;
    lock.unlock();
    // An exception leaving the thread would end the process, so it is carried to the caller's
    // thread, which throws it from submit or waitIdle.
    std::exception_ptr error;
    try {
      search(*s);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !helperError) helperError = error;
    spare.push_back(std::move(s));
    busy = false;
    // The lock stays held from here until the next search is popped, so a submit waiting for room
    // wakes to the shorter queue, although the pop itself notifies no one.
    idle.notify_all();
  }
}

void GzipStream::Impl::waitIdle() {
  if (threaded) {
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return queue.empty() && !busy; });
  }
  rethrowHelperError();
}

void GzipStream::Impl::submit(const std::uint8_t* textEnd, std::uint64_t textPos) {
  std::unique_ptr<Search> s;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (threaded) idle.wait(lock, [this] { return queue.size() < kQueueLimit; });
    rethrowHelperError();
    if (!spare.empty()) {
      s = std::move(spare.back());
      spare.pop_back();
    }
  }
  if (!s) s = std::make_unique<Search>(source);
  // The decoder and the text must be taken now, before the stream reads on and next shifts the
  // buffer.
  s->cursor.resumeFrom(cursor);
  const std::size_t w = static_cast<std::size_t>(std::min<std::uint64_t>(textPos, kWindowSize));
  s->text.assign(textEnd - w, w);
  if (!threaded) {
    search(*s);
    spare.push_back(std::move(s));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(s));
  }
  // Started at the first search, so a text shorter than the spacing costs no thread.
  if (!helper.joinable()) helper = std::thread([this] { helperLoop(); });
  wake.notify_one();
}

GzipStream::GzipStream(const ByteSource& source, GzipStreamOptions options) {
  if (options.spacing == 0) options.spacing = kDefaultSpacing;
  // A piece of 0 bytes would be taken for the end of the text.
  options.pieceSize = std::max<std::size_t>(options.pieceSize, 1);
  impl_ = std::make_unique<Impl>(source, options);
}

GzipStream::~GzipStream() = default;

bool GzipStream::done() const noexcept { return impl_->finished; }

std::string_view GzipStream::next() {
  Impl& m = *impl_;
  if (m.finished) return {};
  // The last kWindowSize bytes passed stay in front of the piece: windows and readAt use them.
  const std::size_t total = m.history + m.piece;
  const std::size_t keep = std::min(total, kWindowSize);
  // With 32,768 bytes of history and a piece of 1,048,576, the last 32,768 bytes move from offset
  // 1,048,576 to 0. After small pieces the ranges overlap, hence memmove.
  std::memmove(m.buffer.data() + kWindowSize - keep,
               m.buffer.data() + kWindowSize - m.history + (total - keep), keep);
  m.history = keep;
  m.piece = 0;
  std::uint8_t* out = m.buffer.data() + kWindowSize;
  const std::size_t room = m.options.pieceSize;
  while (m.piece < room && !m.cursor.atEnd()) {
    const std::uint64_t here = passed_ + m.piece;
    std::size_t limit = room - m.piece;
    // Stops the read exactly at the checkpoint position: with a spacing of 300,000 and a piece of
    // 1,048,576, the reads are at most 300,000 three times, then 148,576.
    if (m.nextCheckpoint > here)
      limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, m.nextCheckpoint - here));
    m.piece += m.cursor.read(out + m.piece, limit);
    if (passed_ + m.piece >= m.nextCheckpoint) {
      if (!m.cursor.atEnd()) m.submit(out + m.piece, passed_ + m.piece);
      m.nextCheckpoint += m.options.spacing;
    }
  }
  passed_ += m.piece;
  if (m.piece == 0) {
    m.finished = true;
    // The helper must be idle before the set is trimmed, as it may still be appending.
    m.waitIdle();
    m.set.dropFrom(passed_);
  }
  return {reinterpret_cast<const char*>(out), m.piece};
}

std::size_t GzipStream::readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n) {
  Impl& m = *impl_;
  if (pos >= passed_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, passed_ - pos));
  // Where the buffered text starts: with 3,145,728 passed, a piece of 1,048,576 and full history,
  // that is 2,064,384. Reads from there on are plain copies; one that starts earlier goes wholly
  // through the reader.
  const std::uint64_t held = passed_ - m.piece - m.history;
  if (pos >= held) {
    std::memcpy(dst, m.buffer.data() + kWindowSize - m.history + (pos - held), n);
    return n;
  }
  if (m.taken) throw std::logic_error("GzipStream::readAt after takeIndex");
  m.waitIdle();
  if (!m.reader) {
    GzipReaderOptions o;
    o.decoders = 2;
    m.reader = std::make_unique<GzipReader>(m.source, m.set, passed_, o);
  }
  // The reader is kept between calls, and more text may have passed since it was made.
  m.reader->setTextLength(passed_);
  return m.reader->readAt(pos, dst, n);
}

GzipIndexHeader GzipStream::header() {
  if (!impl_->finished) throw std::logic_error("GzipStream::header before the end of the text");
  impl_->waitIdle();
  return {impl_->source.stamp(), impl_->hash.digest(), passed_, impl_->options.spacing};
}

const CheckpointSet& GzipStream::checkpoints() {
  if (!impl_->finished)
    throw std::logic_error("GzipStream::checkpoints before the end of the text");
  if (impl_->taken) throw std::logic_error("GzipStream::checkpoints after takeIndex");
  impl_->waitIdle();
  return impl_->set;
}

GzipIndex GzipStream::takeIndex() {
  // Comes first because header() checks that the text has ended and waits for the helper, which
  // must not be appending when the set is moved. The reader goes next, as it refers to that set.
  const GzipIndexHeader h = header();
  impl_->reader.reset();
  impl_->taken = true;
  return {h, std::move(impl_->set)};
}

void GzipStream::writeIndex(const std::string& path) {
  const GzipIndexHeader h = header();
  writeGzipIndex(path, h, checkpoints());
}

}  // namespace seqseek::hts
