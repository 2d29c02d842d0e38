#include "traitsweep/input_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "common/fd_io.hpp"
#include "traitsweep/errors.hpp"

namespace seqseek::traitsweep {

InputReader::InputReader(int fd, std::size_t blockSize)
    : fd_(fd), blockSize_(std::max<std::size_t>(blockSize, 1)), buf_(new char[blockSize_]) {}

bool InputReader::refill() {
  start_ += cursor_;
  cursor_ = end_ = 0;
  // Positions the kernel cannot address lie past the end of any file.
  constexpr std::uint64_t kMaxPos = std::numeric_limits<off_t>::max();
  if (start_ >= kMaxPos) return false;
  std::size_t want = std::min(nextRead_, blockSize_);
  nextRead_ = std::min(nextRead_ * 2, blockSize_);
  want = static_cast<std::size_t>(std::min<std::uint64_t>(want, kMaxPos - start_));
  const ssize_t got = readFullAt(fd_, start_, buf_.get(), want);
  if (got < 0) raise(kCannotReadInFile);
  end_ = static_cast<std::size_t>(got);
  return end_ > 0;
}

}  // namespace seqseek::traitsweep
