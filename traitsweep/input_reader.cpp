#include "traitsweep/input_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/fd_io.hpp"
#include "hts/compression.hpp"
#include "hts/gzip_error.hpp"
#include "hts/open.hpp"
#include "traitsweep/errors.hpp"

namespace seqseek::traitsweep {

InputReader::InputReader(int fd, std::size_t blockSize)
    : fd_(fd), blockSize_(std::max<std::size_t>(blockSize, 1)), buf_(new char[blockSize_]) {
  data_ = buf_.get();
}

InputReader::InputReader(Bgzf bgzf, std::size_t blockSize)
    : bgzf_(std::move(bgzf)), blockSize_(std::max<std::size_t>(blockSize, 1)) {}

InputReader::InputReader(std::string path, UniqueFd fd, std::size_t blockSize)
    : gzipPath_(std::move(path)),
      gzipFd_(std::move(fd)),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      buf_(new char[blockSize_]) {
  data_ = buf_.get();
}

// Text of the gzip input, its checkpoint index opened (or built) at the first call. Damaged
// data and a window that does not hold raise the read error.
std::size_t InputReader::readGzip(std::uint64_t pos, char* dst, std::size_t n) {
  try {
    if (!gzip_) {
      hts::GzipFileOptions options;
      options.poll = [this] {
        if (stop_) pollStop(*stop_, kIterruptedByUser);
      };
      gzip_ = std::make_unique<hts::GzipFile>(gzipPath_, std::move(gzipFd_), options);
    }
    return gzip_->readAt(pos, reinterpret_cast<std::uint8_t*>(dst), n);
  } catch (const hts::GzipError&) {
  }
  raise(kCannotReadInFile);
}

bool InputReader::refill() {
  // An entry that keeps reading past a block (one endless line) polls once per read, so a
  // stop reaches it; entries of ordinary length never poll here.
  if (readSinceSeek_ >= blockSize_ && stop_) pollStop(*stop_, kIterruptedByUser);
  const bool more = bgzf_ ? refillBgzf() : refillPlain();
  readSinceSeek_ += end_ - cursor_;
  return more;
}

bool InputReader::refillPlain() {
  start_ += cursor_;
  cursor_ = end_ = 0;
  // Positions the kernel cannot address lie past the end of any file.
  constexpr std::uint64_t kMaxPos = std::numeric_limits<off_t>::max();
  if (start_ >= kMaxPos) return false;
  std::size_t want = std::min(nextRead_, blockSize_);
  nextRead_ = std::min(nextRead_ * 2, blockSize_);
  want = static_cast<std::size_t>(std::min<std::uint64_t>(want, kMaxPos - start_));
  if (!gzipPath_.empty()) {
    end_ = readGzip(start_, buf_.get(), want);
    return end_ > 0;
  }
  const ssize_t got = readFullAt(fd_, start_, buf_.get(), want);
  if (got < 0) raise(kCannotReadInFile);
  end_ = static_cast<std::size_t>(got);
  return end_ > 0;
}

// The window is htslib's decompressed block itself. A seek loads the block that holds the
// virtual offset and starts inside it; at a block's end the next non-empty block follows.
bool InputReader::refillBgzf() {
  BGZF* fp = bgzf_.get();
  if (seekPending_) {
    // A virtual offset beyond what htslib can address lies past the end of any file.
    if (start_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      cursor_ = end_ = 0;
      return false;
    }
    seekPending_ = false;
    if (bgzf_seek(fp, static_cast<std::int64_t>(start_), SEEK_SET) < 0) raise(kCannotReadInFile);
  } else {
    fp->block_offset = fp->block_length;  // everything buffered was taken
  }
  for (;;) {
    if (fp->block_length > 0 && fp->block_offset > fp->block_length) {
      raise(kCannotReadInFile);  // an offset inside no data of its block
    }
    if (fp->block_length > 0 && fp->block_offset < fp->block_length) break;
    if (bgzf_read_block(fp) != 0) raise(kCannotReadInFile);
    if (fp->block_length == 0) {  // end of the data
      start_ += cursor_;
      cursor_ = end_ = 0;
      return false;
    }
  }
  data_ = static_cast<const char*>(fp->uncompressed_block);
  start_ = static_cast<std::uint64_t>(fp->block_address) << 16;
  cursor_ = static_cast<std::size_t>(fp->block_offset);
  end_ = static_cast<std::size_t>(fp->block_length);
  return true;
}

InputReader openInput(const char* path, bool wideOffsets, UniqueFd& input) {
  input.reset(::open(path, O_RDONLY | O_CLOEXEC));
  if (!input) raise(kCannotOpenInFile);
  // A file whose first bytes cannot be read is read as text, and its read error reported then.
  switch (hts::compressionOfFile(input.get()).value_or(hts::Compression::kNone)) {
    case hts::Compression::kNone:
      break;
    case hts::Compression::kGzip: {
      if (!wideOffsets) raise(kCompressedNeedsWideOffsets);
      UniqueFd own(::fcntl(input.get(), F_DUPFD_CLOEXEC, 0));
      if (!own) raise(kCannotReadInFile);
      return InputReader(path, std::move(own));
    }
    case hts::Compression::kBgzf: {
      // Virtual offsets hold the compressed block's position in their upper 48 bits.
      if (!wideOffsets) raise(kCompressedNeedsWideOffsets);
      // The reader always seeks before it reads, so a duplicate sharing the offset serves.
      // The file is open already: a reader that cannot be made over it means its bytes failed.
      Bgzf bgzf = hts::openBgzfDuplicate(input.get());
      if (!bgzf) raise(kCannotReadInFile);
      return InputReader(std::move(bgzf));
    }
  }
  return InputReader(input.get());
}

}  // namespace seqseek::traitsweep
