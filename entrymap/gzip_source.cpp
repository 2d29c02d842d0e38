#include "entrymap/gzip_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "entrymap/errors.hpp"
#include "hts/gzip_error.hpp"
#include "hts/gzip_index.hpp"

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

GzipSource::GzipSource(const std::string& path, UniqueFd fd, std::uint32_t spacing,
                       const std::string& indexPath)
    : indexPath_(indexPath), file_(path, std::move(fd)) {
  hts::GzipStreamOptions options;
  if (spacing > 0) options.spacing = spacing;
  options.spillDirectory = hts::spillFolderFor(indexPath);
  stream_ = guarded([&] { return std::make_unique<hts::GzipStream>(file_, options); });
}

GzipSource::~GzipSource() = default;

bool GzipSource::nextPiece() {
  const std::uint64_t end = pieceStart_ + piece_.size();
  piece_ = guarded([&] { return stream_->next(); });
  pieceStart_ = end;
  return !piece_.empty();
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
  return guarded([&] { return stream_->readAt(pos, reinterpret_cast<std::uint8_t*>(dst), n); });
}

int GzipSource::saveCheckpoints() {
  while (nextPiece()) {
  }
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
