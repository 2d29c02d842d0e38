#include "entrymap/gzip_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "entrymap/errors.hpp"
#include "hts/gzip_error.hpp"
#include "hts/gzip_index.hpp"
#include "hts/worker_threads.hpp"

namespace seqseek::entrymap {

// Runs f, turning the gzip layer's errors into the module's read error (their text kept).
template <class F>
auto GzipSource::guarded(F&& f) {
  try {
    return f();
  } catch (const hts::GzipError& e) {
    fault_ = e.what();
  }
  raise(kCannotReadInFile);
}

namespace {

hts::FileSource openFile(const std::string& path, UniqueFd fd) {
  try {
    return hts::FileSource(path, std::move(fd));
  } catch (const hts::GzipError&) {
  }
  raise(kCannotReadInFile);
}

}  // namespace

WatchedFile::WatchedFile(const std::string& path, UniqueFd fd)
    : fd_(fd.get()), file_(openFile(path, std::move(fd))) {}

std::size_t WatchedFile::readAt(std::uint64_t pos, void* buf, std::size_t n) const {
  const std::size_t got = file_.readAt(pos, buf, n);
  const std::uint64_t end = pos + got;
  std::uint64_t seen = furthest_.load(std::memory_order_relaxed);
  while (end > seen && !furthest_.compare_exchange_weak(seen, end, std::memory_order_relaxed)) {
  }
  // Reads are all by position, so the offset serves the watcher alone.
  if (end > seen) (void)::lseek(fd_, static_cast<off_t>(end), SEEK_SET);
  return got;
}

// The pieces of the stream, decompressed on a thread of their own up to kAhead pieces ahead of
// the scan, which then costs little more than the decompression alone. The stream is only ever
// touched under `streamMutex`: by the thread for its pieces, by the scan for readAt.
struct GzipSource::Ahead {
  static constexpr std::size_t kAhead = 2;
  struct Piece {
    std::vector<char> bytes;
    std::uint64_t start = 0;
  };

  explicit Ahead(hts::GzipStream& s) : stream(s), thread([this] { run(); }) {}
  ~Ahead() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    changed.notify_all();
    thread.join();
  }

  void run() {
    for (;;) {
      Piece piece;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return stop || ready.size() < kAhead; });
        if (stop) return;
        if (!spare.empty()) {
          piece.bytes = std::move(spare.back());
          spare.pop_back();
        }
      }
      std::exception_ptr error;
      try {
        std::lock_guard<std::mutex> lock(streamMutex);
        piece.start = stream.position();
        const std::string_view text = stream.next();
        piece.bytes.assign(text.begin(), text.end());
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (error || piece.bytes.empty()) {
        failure = error;
        done = true;
      } else {
        ready.push_back(std::move(piece));
      }
      changed.notify_all();
      if (done) return;
    }
  }

  // The next piece, waiting for it; false at the end of the text. The piece taken before goes
  // back to be filled again. Rethrows what stopped the thread.
  bool take(Piece& current) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!current.bytes.empty()) spare.push_back(std::move(current.bytes));
    current.bytes.clear();
    changed.notify_all();
    changed.wait(lock, [this] { return done || !ready.empty(); });
    if (ready.empty()) {
      if (failure) std::rethrow_exception(failure);
      return false;
    }
    current = std::move(ready.front());
    ready.pop_front();
    changed.notify_all();
    return true;
  }

  hts::GzipStream& stream;
  std::mutex streamMutex;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Piece> ready;
  std::vector<std::vector<char>> spare;
  Piece current;  // the one the scan reads
  bool stop = false;
  bool done = false;
  std::exception_ptr failure;
  std::thread thread;  // last: it starts once the rest is built
};

GzipSource::GzipSource(const std::string& path, UniqueFd fd, std::uint32_t spacing,
                       const std::string& indexPath)
    : GzipSource(std::make_shared<WatchedFile>(path, std::move(fd)), spacing, indexPath) {}

GzipSource::GzipSource(std::shared_ptr<const hts::ByteSource> source, std::uint32_t spacing,
                       const std::string& indexPath)
    : indexPath_(indexPath), file_(std::move(source)) {
  hts::GzipStreamOptions options;
  if (spacing > 0) options.spacing = spacing;
  options.spillDirectory = hts::spillFolderFor(indexPath);
  stream_ = guarded([&] { return std::make_unique<hts::GzipStream>(*file_, options); });
  if (hts::workerThreads() > 1) ahead_ = std::make_unique<Ahead>(*stream_);
}

GzipSource::~GzipSource() = default;

bool GzipSource::nextPiece() {
  const std::uint64_t end = pieceStart_ + piece_.size();
  if (!ahead_) {
    piece_ = guarded([&] { return stream_->next(); });
    pieceStart_ = end;
    return !piece_.empty();
  }
  if (!guarded([&] { return ahead_->take(ahead_->current); })) {
    piece_ = {};
    pieceStart_ = end;
    return false;
  }
  piece_ = {ahead_->current.bytes.data(), ahead_->current.bytes.size()};
  pieceStart_ = ahead_->current.start;
  return true;
}

std::size_t GzipSource::read(char* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ < pieceStart_) {
      // After a seek back: the text before the piece is read again through the stream.
      const std::size_t k =
          static_cast<std::size_t>(std::min<std::uint64_t>(n - done, pieceStart_ - pos_));
      const std::size_t got = readAt(pos_, dst + done, k);
      if (got == 0) break;
      pos_ += got;
      done += got;
      continue;
    }
    const std::uint64_t end = pieceStart_ + piece_.size();
    if (pos_ < end) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, end - pos_));
      std::memcpy(dst + done, piece_.data() + (pos_ - pieceStart_), k);
      pos_ += k;
      done += k;
      continue;
    }
    if (!nextPiece()) break;
  }
  return done;
}

std::size_t GzipSource::readAt(std::uint64_t pos, char* dst, std::size_t n) {
  return guarded([&] {
    auto* out = reinterpret_cast<std::uint8_t*>(dst);
    if (!ahead_) return stream_->readAt(pos, out, n);
    std::lock_guard<std::mutex> lock(ahead_->streamMutex);
    return stream_->readAt(pos, out, n);
  });
}

int GzipSource::saveCheckpoints() {
  while (nextPiece()) {
  }
  ahead_.reset();
  try {
    stream_->writeIndex(indexPath_);
  } catch (const hts::GzipWriteError& e) {
    return e.code() ? e.code() : EIO;
  } catch (const hts::GzipError& e) {
    fault_ = e.what();
    raise(kCannotReadInFile);
  }
  return 0;
}

}  // namespace seqseek::entrymap
