#include "entrymap/bgzf_source.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/fd_io.hpp"
#include "entrymap/errors.hpp"
#include "hts/compression.hpp"
#include "hts/gzip_error.hpp"
#include "hts/open.hpp"
#include "hts/source_hfile.hpp"

namespace seqseek::entrymap {

namespace {

// The end-of-file block that every BGZF writer ends a file with; htslib checks for these bytes.
constexpr unsigned char kEofBlock[28] = {0x1f, 0x8b, 8,    4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43,
                                         2,    0,    0x1b, 0, 3, 0, 0, 0, 0, 0,    0, 0, 0,    0};

}  // namespace

BgzfSource::BgzfSource(int fd, int threads) : fd_(fd), threads_(threads) { start(); }

BgzfSource::BgzfSource(std::shared_ptr<const hts::ByteSource> remote, int threads)
    : remote_(std::move(remote)), threads_(threads) {
  start();
}

BgzfSource::~BgzfSource() = default;

void BgzfSource::start() {
  if (!endsInEofBlock()) raise(kCannotReadInFile);
  main_ = readerFrom(0);
}

std::unique_ptr<hts::BgzfReader> BgzfSource::readerFrom(std::uint64_t virtualStart) const {
  return remote_ ? std::make_unique<hts::BgzfReader>(*remote_, virtualStart, threads_)
                 : std::make_unique<hts::BgzfReader>(fd_, virtualStart, threads_);
}

// Whether the file ends in the end-of-file block.
bool BgzfSource::endsInEofBlock() {
  std::uint64_t size = 0;
  if (remote_) {
    size = remote_->size();
  } else {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
  }
  if (size < sizeof kEofBlock) return false;
  unsigned char tail[sizeof kEofBlock];
  const std::uint64_t at = size - sizeof kEofBlock;
  if (remote_) {
    try {
      if (remote_->readAt(at, tail, sizeof tail) != sizeof tail) return false;
    } catch (const hts::GzipError& e) {
      remoteFailure(e.what());
    }
  } else if (readFullAt(fd_, at, tail, sizeof tail) != static_cast<ssize_t>(sizeof tail)) {
    return false;
  }
  return std::memcmp(tail, kEofBlock, sizeof tail) == 0;
}

void BgzfSource::remoteFailure(const std::string& what) {
  fault_ = what;
  raise(kCannotReadInFile);
}

void BgzfSource::failedRead(const Handle& h) {
  if (const std::exception_ptr failure = h ? hts::sourceFailure(h->fp) : nullptr) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      fault_ = e.what();
    }
  }
  raise(kCannotReadInFile);
}

// Each positioned-read handle reads the file through a description of its own (a stream of its
// own for a remote file), so that it shares no file offset.
BgzfSource::Handle BgzfSource::openHandle() {
  Handle h(remote_ ? hts::openBgzfOver(remote_) : hts::openBgzfApart(fd_));
  if (!h || !h->is_compressed) raise(kCannotReadInFile);
  return h;
}

// Empty blocks inside the file (where two files were joined) hold no text and are passed, as
// htslib's reader passes them; the end of the text lies at the block after the last with text.
bool BgzfSource::nextBlock() {
  textPos_ += length_;
  data_ = nullptr;
  length_ = cursor_ = 0;
  if (eof_) return false;
  hts::BgzfBlock block;
  for (;;) {
    if (!main_->nextBlock(block)) {
      if (main_->failed()) {
        fault_ = main_->fault();
        raise(kCannotReadInFile);
      }
      break;
    }
    if (block.length > 0) break;
  }
  const bool atEnd = block.length == 0;
  const std::uint64_t address = atEnd ? textEnd_ : block.address;
  // After a seek back, blocks come again that are known already.
  if (blocks_.empty() || address > blocks_.back().address) {
    blocks_.push_back({textPos_, address});
    // After a seek back the blocks come again; each is told once.
    if (observer_ && (!told_ || address > lastTold_)) {
      observer_->block(address, textPos_, block.length);
      told_ = true;
      lastTold_ = address;
    }
  }
  if (atEnd) {
    eof_ = true;
    return false;
  }
  textEnd_ = block.address + block.size;
  data_ = block.text;
  length_ = block.length;
  cursor_ = std::min(std::exchange(skip_, 0), length_);
  return true;
}

std::size_t BgzfSource::read(char* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (cursor_ == length_ && !nextBlock()) break;
    const std::size_t k = std::min(n - done, length_ - cursor_);
    std::memcpy(dst + done, data_ + cursor_, k);
    cursor_ += k;
    done += k;
  }
  return done;
}

const BgzfSource::Block& BgzfSource::blockAt(std::uint64_t pos) const {
  auto after = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                                [](std::uint64_t p, const Block& b) { return p < b.textStart; });
  // Callers never go back before the blocks kept; were one to, there is nothing to read there.
  if (after == blocks_.begin()) raise(kCannotReadInFile);
  return *std::prev(after);
}

std::uint64_t BgzfSource::virtualAt(std::uint64_t pos) const {
  const Block& b = blockAt(pos);
  return virtualOffset(b.address, pos - b.textStart);
}

std::uint64_t BgzfSource::toVirtual(std::uint64_t pos) {
  while (blocks_.size() > 1 && blocks_[1].textStart <= pos) blocks_.pop_front();
  return virtualAt(pos);
}

std::size_t BgzfSource::readAt(std::uint64_t pos, char* dst, std::size_t n) {
  if (!side_) side_ = openHandle();
  if (pos != sideAt_ &&
      bgzf_seek(side_.get(), static_cast<std::int64_t>(virtualAt(pos)), SEEK_SET) < 0)
    failedRead(side_);
  const ssize_t got = bgzf_read(side_.get(), dst, n);
  if (got < 0 || side_->is_gzip) failedRead(side_);
  sideAt_ = pos + static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

void BgzfSource::seek(std::uint64_t pos) {
  if (pos >= textPos_ && pos - textPos_ <= length_) {
    cursor_ = static_cast<std::size_t>(pos - textPos_);
    return;
  }
  // Anywhere else: a fresh reader from the block's start, the block read again from there.
  const Block target = blockAt(pos);
  main_.reset();
  main_ = readerFrom(virtualOffset(target.address, 0));
  while (blocks_.back().address > target.address) blocks_.pop_back();
  textPos_ = target.textStart;
  data_ = nullptr;
  length_ = cursor_ = 0;
  skip_ = static_cast<std::size_t>(pos - target.textStart);
  eof_ = false;
}

}  // namespace seqseek::entrymap
