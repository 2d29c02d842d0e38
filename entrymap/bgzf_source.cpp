#include "entrymap/bgzf_source.hpp"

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

BgzfSource::BgzfSource(int fd, int threads) : fd_(fd), threads_(threads) { start(); }

BgzfSource::BgzfSource(std::shared_ptr<const hts::ByteSource> remote, int threads)
    : remote_(std::move(remote)), threads_(threads) {
  start();
}

void BgzfSource::start() {
  main_ = openHandle();
  // 0: the end-of-file block is missing; 2: a stream that cannot tell (and so is read as is).
  const int eofBlock = bgzf_check_EOF(main_.get());
  if (eofBlock != 1 && eofBlock != 2) failedRead(main_);
  if (threads_ > 1) pool_.reset(hts_tpool_init(threads_));
  attachPool();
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

// Each handle reads the file through a description of its own (a stream of its own for a remote
// file), so that no two share a file offset.
BgzfSource::Handle BgzfSource::openHandle() {
  Handle h(remote_ ? hts::openBgzfOver(remote_) : hts::openBgzfApart(fd_));
  if (!h || !h->is_compressed) raise(kCannotReadInFile);
  return h;
}

void BgzfSource::attachPool() {
  if (pool_ && bgzf_thread_pool(main_.get(), pool_.get(), 2 * threads_) != 0)
    raise(kCannotReadInFile);
}

bool BgzfSource::nextBlock() {
  textPos_ += length_;
  data_ = nullptr;
  length_ = cursor_ = 0;
  if (eof_) return false;
  // A member that is gzip but not BGZF has no blocks to address: damaged input here.
  if (bgzf_read_block(main_.get()) != 0 || main_->is_gzip) failedRead(main_);
  BGZF* const fp = main_.get();
  const std::uint64_t address =
      fp->block_length == 0 ? endOfLastBlock() : static_cast<std::uint64_t>(fp->block_address);
  // After a seek back, blocks come again that are known already.
  if (blocks_.empty() || address > blocks_.back().address) {
    blocks_.push_back({textPos_, address});
    // After a seek back the blocks come again; each is told once.
    if (observer_ && (!told_ || address > lastTold_)) {
      observer_->block(address, textPos_, static_cast<std::size_t>(fp->block_length));
      told_ = true;
      lastTold_ = address;
    }
  }
  if (fp->block_length == 0) {
    eof_ = true;
    return false;
  }
  data_ = static_cast<const char*>(fp->uncompressed_block);
  length_ = static_cast<std::size_t>(fp->block_length);
  cursor_ = std::min(std::exchange(skip_, 0), length_);
  return true;
}

// Where the block after the last one with text starts: that block's offset plus its size,
// read from its header (the threaded reader does not keep it).
std::uint64_t BgzfSource::endOfLastBlock() {
  if (blocks_.empty()) return 0;
  const std::uint64_t last = blocks_.back().address;
  unsigned char size[2];
  // The block size less one is the header's last two bytes, little-endian.
  const std::uint64_t at = last + hts::kCompressionHeadBytes - 2;
  if (remote_) {
    try {
      if (remote_->readAt(at, size, 2) != 2) raise(kCannotReadInFile);
    } catch (const hts::GzipError& e) {
      remoteFailure(e.what());
    }
  } else if (readFullAt(fd_, at, size, 2) != 2) {
    raise(kCannotReadInFile);
  }
  return last + (size[0] | unsigned{size[1]} << 8) + 1;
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
  // Anywhere else: a fresh handle at the block, the pool attached after the seek (a threaded
  // reader that seeks is best avoided), and the block read again from its start.
  const Block target = blockAt(pos);
  main_.reset();
  main_ = openHandle();
  if (bgzf_seek(main_.get(), static_cast<std::int64_t>(virtualOffset(target.address, 0)),
                SEEK_SET) < 0)
    failedRead(main_);
  attachPool();
  while (blocks_.back().address > target.address) blocks_.pop_back();
  textPos_ = target.textStart;
  data_ = nullptr;
  length_ = cursor_ = 0;
  skip_ = static_cast<std::size_t>(pos - target.textStart);
  eof_ = false;
}

}  // namespace seqseek::entrymap
