#include "common/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace seqseek {
namespace {

// Number of newlines in [p, end).
std::uint64_t countNewlines(const char* p, const char* end) {
  std::uint64_t n = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    // Byte counters: each comparison subtracts -1 (adds 1) per newline; at most 255 rounds
    // before the counters are summed, so none overflows.
    __m128i counts = zero;
    int rounds = static_cast<int>(std::min<std::ptrdiff_t>((end - p) / 16, 255));
    for (int i = 0; i < rounds; ++i, p += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, nl));
    }
    __m128i sums = _mm_sad_epu8(counts, zero);
    n += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) n += *p == '\n';
  return n;
}

}  // namespace

LineReader::LineReader(int fd, const HostError& onReadError, std::uint64_t startPosition,
                       std::size_t blockSize, std::size_t headLimit)
    : fd_(fd),
      onReadError_(onReadError),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      headLimit_(std::max<std::size_t>(headLimit, 1)),
      capacity_(blockSize_ + headLimit_),
      buf_(new char[capacity_]),
      origin_(startPosition) {}

LineReader::~LineReader() = default;

std::size_t LineReader::readSome(char* dst, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, dst, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) raise(onReadError_);
  }
}

// The line starting at cursor_ has no newline among the buffered bytes. Its bytes move to the
// front of the buffer so that it stays contiguous while more of the file is read after it.
bool LineReader::nextSlow(Line& line) {
  const std::uint64_t start = origin_ + cursor_;
  const std::size_t have = filled_ - cursor_;
  if (cursor_ > 0 && have > 0) std::memmove(buf_.get(), buf_.get() + cursor_, have);
  origin_ = start;
  valid_ = 0;
  cursor_ = 0;
  filled_ = have;
  for (;;) {
    if (filled_ == capacity_) return nextLong(line, start);
    if (eof_) break;
    std::size_t n = readSome(buf_.get() + filled_, std::min(blockSize_, capacity_ - filled_));
    if (n == 0) {
      eof_ = true;
      break;
    }
    const char* from = buf_.get() + filled_;
    filled_ += n;
    if (const void* nl = std::memchr(from, '\n', n)) {
      cursor_ = static_cast<const char*>(nl) - buf_.get() + 1;
      line.head = std::string_view(buf_.get(), cursor_);
      line.start = start;
      line.end = start + cursor_;
      return true;
    }
  }
  if (filled_ == 0) return false;  // nothing after the last newline
  cursor_ = filled_;
  line.head = std::string_view(buf_.get(), filled_);
  line.start = start;
  line.end = start + filled_;
  return true;
}

// The buffer is full of one line without a newline. Its first headLimit_ bytes stay at the
// front as the head; the rest of the line streams through the bytes after them until its
// newline or the end of the file. Past that, buffer and file agree again from headLimit_ on.
bool LineReader::nextLong(Line& line, std::uint64_t start) {
  const std::size_t keep = headLimit_;
  std::uint64_t consumed = capacity_;  // bytes of the line seen so far
  char* scan = buf_.get() + keep;
  for (;;) {
    std::size_t n = eof_ ? 0 : readSome(scan, blockSize_);
    if (n == 0) {
      eof_ = true;
      origin_ = start + consumed - keep;
      valid_ = cursor_ = filled_ = keep;
      break;
    }
    if (const void* nl = std::memchr(scan, '\n', n)) {
      origin_ = start + consumed - keep;
      valid_ = keep;
      filled_ = keep + n;
      cursor_ = static_cast<const char*>(nl) - buf_.get() + 1;
      break;
    }
    consumed += n;
  }
  line.head = std::string_view(buf_.get(), keep);
  line.start = start;
  line.end = origin_ + cursor_;
  return true;
}

std::uint64_t LineReader::skipLinesNotStartingWith(char marker) {
  std::uint64_t skipped = 0;
  Line line;
  for (;;) {
    if (cursor_ == filled_) {
      // Start a fresh block at the current position (nextSlow does the same for a line).
      origin_ += cursor_;
      valid_ = cursor_ = filled_ = 0;
      if (eof_) return skipped;
      filled_ = readSome(buf_.get(), blockSize_);
      if (filled_ == 0) {
        eof_ = true;
        return skipped;
      }
    }
    const char* const begin = buf_.get() + cursor_;
    const char* const end = buf_.get() + filled_;
    if (*begin == marker) return skipped;
    // The first line start inside the buffer whose byte is marker.
    for (const char* p = begin + 1; p < end;) {
      const char* m = static_cast<const char*>(std::memchr(p, marker, end - p));
      if (!m) break;
      if (m[-1] == '\n') {
        skipped += countNewlines(begin, m);
        cursor_ = m - buf_.get();
        return skipped;
      }
      p = m + 1;
    }
    // None: pass the whole lines of the buffer, then read the partial last one (which does not
    // start with marker, or the search would have found it) as one line.
    const char* lastNl = static_cast<const char*>(memrchr(begin, '\n', end - begin));
    if (lastNl) {
      skipped += countNewlines(begin, lastNl + 1);
      cursor_ = lastNl + 1 - buf_.get();
    }
    if (cursor_ < filled_ && next(line)) ++skipped;
  }
}

void LineReader::seek(std::uint64_t pos) {
  if (pos >= origin_ + valid_ && pos <= origin_ + filled_) {
    cursor_ = static_cast<std::size_t>(pos - origin_);
    return;
  }
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) raise(onReadError_);
  origin_ = pos;
  valid_ = cursor_ = filled_ = 0;
  eof_ = false;
}

std::size_t LineReader::readAt(std::uint64_t pos, char* dst, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(pos + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      raise(onReadError_);
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace seqseek
