#include "entrymap/line_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "entrymap/errors.hpp"

namespace seqseek::entrymap {
namespace {

// Number of newlines in [p, end), 16 bytes at a time where the build has SSE2.
std::uint64_t countNewlinesSse2(const char* p, const char* end) {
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

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::uint64_t countNewlinesAvx2(const char* p, const char* end) {
  std::uint64_t n = 0;
  const __m256i nl = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  while (end - p >= 32) {
    // As in the SSE2 count: at most 255 rounds of byte counters before they are summed.
    __m256i counts = zero;
    int rounds = static_cast<int>(std::min<std::ptrdiff_t>((end - p) / 32, 255));
    for (int i = 0; i < rounds; ++i, p += 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(v, nl));
    }
    __m256i sums = _mm256_sad_epu8(counts, zero);
    n += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  for (; p < end; ++p) n += *p == '\n';
  return n;
}
#endif

using CountFn = std::uint64_t (*)(const char*, const char*);

// The fastest count this processor runs, chosen once when the library loads.
CountFn chooseCount() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return countNewlinesAvx2;
#endif
  return countNewlinesSse2;
}
const CountFn countNewlines = chooseCount();

constexpr std::size_t kChunk = 64;

// Bits of the bytes where the end of [at, end) cuts a 64-byte chunk short.
inline std::uint64_t keepBelow(std::size_t at, std::size_t end) {
  return end - at >= kChunk ? ~std::uint64_t{0} : (std::uint64_t{1} << (end - at)) - 1;
}

// Appends the offset after each newline of chunk bits m (bit i for offset at + i) to ends.
[[gnu::always_inline]] inline void appendEnds(std::uint64_t m, std::size_t at, std::uint32_t* ends,
                                              std::size_t& count) {
  for (; m != 0; m &= m - 1)
    ends[count++] = static_cast<std::uint32_t>(at + std::countr_zero(m) + 1);
}

// The collectors of line_ends::CollectFn, one per instruction set.
std::size_t collectPortable(const char* buf, std::size_t at, std::size_t end, std::uint32_t* ends,
                            std::size_t& count, std::size_t capacity) {
  for (; at < end && capacity - count >= kChunk; at += kChunk) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < kChunk; ++i) m |= std::uint64_t{buf[at + i] == '\n'} << i;
    appendEnds(m & keepBelow(at, end), at, ends, count);
  }
  return std::min(at, end);
}

#if defined(__SSE2__)
std::size_t collectSse2(const char* buf, std::size_t at, std::size_t end, std::uint32_t* ends,
                        std::size_t& count, std::size_t capacity) {
  const __m128i nl = _mm_set1_epi8('\n');
  for (; at < end && capacity - count >= kChunk; at += kChunk) {
    std::uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + at + 16 * i));
      m |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)))}
           << (16 * i);
    }
    appendEnds(m & keepBelow(at, end), at, ends, count);
  }
  return std::min(at, end);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) std::size_t collectAvx2(const char* buf, std::size_t at,
                                                        std::size_t end, std::uint32_t* ends,
                                                        std::size_t& count, std::size_t capacity) {
  const __m256i nl = _mm256_set1_epi8('\n');
  for (; at < end && capacity - count >= kChunk; at += kChunk) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + at));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + at + 32));
    std::uint32_t mlo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, nl)));
    std::uint32_t mhi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, nl)));
    appendEnds((std::uint64_t{mhi} << 32 | mlo) & keepBelow(at, end), at, ends, count);
  }
  return std::min(at, end);
}
#endif

}  // namespace

std::vector<line_ends::Collector> line_ends::available() {
  std::vector<line_ends::Collector> all = {{"portable", collectPortable}};
#if defined(__SSE2__)
  all.push_back({"sse2", collectSse2});
#endif
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) all.push_back({"avx2", collectAvx2});
#endif
  return all;
}

namespace {
// The fastest collector this processor runs, chosen once when the library loads.
const line_ends::CollectFn collectNewlines = line_ends::available().back().collect;
}  // namespace

LineReader::LineReader(int fd, const HostError& onReadError, std::uint64_t startPosition,
                       std::size_t blockSize, std::size_t headLimit)
    : LineReader(std::make_unique<FdSource>(fd, onReadError), nullptr, startPosition, blockSize,
                 headLimit) {}

LineReader::LineReader(InputSource& source, std::size_t blockSize, std::size_t headLimit)
    : LineReader(nullptr, &source, 0, blockSize, headLimit) {}

LineReader::LineReader(std::unique_ptr<FdSource> own, InputSource* source,
                       std::uint64_t startPosition, std::size_t blockSize, std::size_t headLimit)
    : ownSource_(std::move(own)),
      source_(source ? source : ownSource_.get()),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      headLimit_(std::max<std::size_t>(headLimit, 1)),
      capacity_(blockSize_ + headLimit_),
      // Room for a line of capacity_ bytes starting below kAlign, and for the last 64-byte load
      // of a newline search running past the filled bytes. Zeroed so that load reads no
      // indeterminate bytes.
      buf_(new (std::align_val_t{kAlign}) char[capacity_ + 2 * kAlign]()),
      origin_(startPosition) {
  static_assert(kChunk <= kAlign, "the slack after the buffer holds one search load");
}

LineReader::~LineReader() = default;

// No newline left among the bytes scanned so far: collect those of the next stretch of the
// buffer. The stretch starts small after the reader moved other than by next() (a skip or a
// seek may soon move it again, and what was collected would be thrown away) and doubles while
// lines are taken one by one.
bool LineReader::nextScan(Line& line) {
  endsAt_ = endsCount_ = 0;
  while (scan_ < filled_) {
    const std::size_t stop = filled_ - scan_ > window_ ? scan_ + window_ : filled_;
    scan_ = collectNewlines(buf_.get(), scan_, stop, ends_, endsCount_, kEnds);
    if (window_ < kMaxWindow) window_ *= 2;
    if (endsCount_ > 0) {
      take(line, ends_[endsAt_++]);
      return true;
    }
  }
  return nextSlow(line);
}

std::size_t LineReader::skipLinesSlow(std::size_t n) {
  Line line;
  std::size_t done = 0;
  while (done < n && next(line)) ++done;
  return done;
}

// The line starting at cursor_ has no newline among the buffered bytes. Its bytes move to the
// front of the buffer, ending on an aligned offset, so that the line stays contiguous while more
// of the file is read after it into aligned memory.
bool LineReader::nextSlow(Line& line) {
  const std::uint64_t start = origin_ + cursor_;
  const std::size_t have = filled_ - cursor_;
  const std::size_t first = (kAlign - have % kAlign) % kAlign;  // where the line now starts
  if (cursor_ != first && have > 0) std::memmove(buf_.get() + first, buf_.get() + cursor_, have);
  origin_ = start - first;  // may wrap below 0; only sums origin_ + offset are used
  valid_ = cursor_ = first;
  filled_ = first + have;
  const std::size_t full = first + capacity_;
  for (;;) {
    if (filled_ == full) return nextLong(line, start);
    if (eof_) break;
    std::size_t n = readSome(buf_.get() + filled_, std::min(blockSize_, full - filled_));
    if (n == 0) {
      eof_ = true;
      break;
    }
    const char* from = buf_.get() + filled_;
    filled_ += n;
    if (const void* nl = std::memchr(from, '\n', n)) {
      take(line, static_cast<const char*>(nl) - buf_.get() + 1);
      resetScan();
      return true;
    }
  }
  if (filled_ == first) {  // nothing after the last newline
    resetScan();
    return false;
  }
  take(line, filled_);
  resetScan();
  return true;
}

// The buffer is full of one line without a newline. Its first headLimit_ bytes move to the
// front as the head; the rest of the line streams through the bytes after them until its
// newline or the end of the file. Past that, buffer and file agree again from headLimit_ on.
bool LineReader::nextLong(Line& line, std::uint64_t start) {
  const std::size_t keep = headLimit_;
  std::uint64_t consumed = filled_ - cursor_;  // bytes of the line seen so far
  if (cursor_ > 0) std::memmove(buf_.get(), buf_.get() + cursor_, keep);
  char* scan = buf_.get() + keep;
  for (;;) {
    if (stop_) pollStop(*stop_, kIterruptedByUser);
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
  resetScan();
  return true;
}

std::uint64_t LineReader::skipLinesNotStartingWith(char marker, PassedLines* passed,
                                                   std::uint64_t limit) {
  std::uint64_t skipped = 0;
  Line line;
  // Whole lines [from, to) of the buffer passed, told to `passed`.
  auto pass = [&](const char* from, const char* to) {
    const std::uint64_t n = countNewlines(from, to);
    if (passed && n > 0)
      passed->lines(std::string_view(from, static_cast<std::size_t>(to - from)), n);
    skipped += n;
  };
  for (;;) {
    if (cursor_ == filled_) {
      // Start a fresh block at the current position (nextSlow does the same for a line).
      origin_ += cursor_;
      valid_ = cursor_ = filled_ = 0;
      resetScan();
      if (eof_) return skipped;
      filled_ = readSome(buf_.get(), blockSize_);
      if (filled_ == 0) {
        eof_ = true;
        return skipped;
      }
    }
    if (origin_ + cursor_ >= limit) {
      resetScan();
      return skipped;
    }
    const char* const begin = buf_.get() + cursor_;
    const char* end = buf_.get() + filled_;
    if (*begin == marker) {
      resetScan();
      return skipped;
    }
    // Only lines that start before the limit are passed: the buffer is taken up to the first
    // line start at or after it.
    bool limited = false;
    if (limit != ~std::uint64_t{0} && limit - origin_ < filled_) {
      const char* at = buf_.get() + (limit - origin_);
      if (at[-1] != '\n') {
        const void* nl = std::memchr(at, '\n', end - at);
        at = nl ? static_cast<const char*>(nl) + 1 : end;
      }
      if (at < end) {
        end = at;
        limited = true;
      }
    }
    // The first line start inside the buffer whose byte is marker.
    for (const char* p = begin + 1; p < end;) {
      const char* m = static_cast<const char*>(std::memchr(p, marker, end - p));
      if (!m) break;
      if (m[-1] == '\n') {
        pass(begin, m);
        cursor_ = m - buf_.get();
        resetScan();
        return skipped;
      }
      p = m + 1;
    }
    if (limited) {
      pass(begin, end);
      cursor_ = end - buf_.get();
      resetScan();
      return skipped;
    }
    // None: pass the whole lines of the buffer, then read the partial last one (which does not
    // start with marker, or the search would have found it) as one line.
    const char* lastNl = static_cast<const char*>(memrchr(begin, '\n', end - begin));
    if (lastNl) {
      pass(begin, lastNl + 1);
      cursor_ = lastNl + 1 - buf_.get();
    }
    resetScan();
    if (cursor_ < filled_ && next(line)) {
      ++skipped;
      if (passed) tellLine(*passed, line);
    }
  }
}

void LineReader::tellLine(PassedLines& passed, const Line& line) const {
  char last[2] = {0, 0};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(2, line.size()));
  if (line.whole())
    std::memcpy(last + 2 - n, line.head.data() + line.head.size() - n, n);
  else
    readAt(line.end - n, last + 2 - n, n);
  const bool ended = last[1] == '\n';
  passed.line(line.size(), ended && last[0] == '\r', ended);
}

std::uint64_t LineReader::skipBufferedLinesNotOpeningWith(char marker) {
  const char* const begin = buf_.get() + cursor_;
  const char* const end = buf_.get() + filled_;
  const char* stop = nullptr;  // the start of the first line to keep
  // A blank cannot be the first byte other than a blank, so with marker a blank no line stops.
  if (marker != ' ') {
    for (const char* p = begin; p < end;) {
      const char* m = static_cast<const char*>(std::memchr(p, marker, end - p));
      if (!m) break;
      // The walk back passes blanks only, which lie after the previous occurrence of marker, so
      // the whole search stays linear.
      const char* q = m;
      while (q > begin && q[-1] == ' ') --q;
      if (q == begin || q[-1] == '\n') {
        stop = q;
        break;
      }
      p = m + 1;
    }
  }
  if (!stop) {
    const char* lastNl = static_cast<const char*>(memrchr(begin, '\n', end - begin));
    if (!lastNl) return 0;
    stop = lastNl + 1;
  }
  const std::uint64_t skipped = countNewlines(begin, stop);
  cursor_ = stop - buf_.get();
  resetScan();
  return skipped;
}

void LineReader::seek(std::uint64_t pos) {
  if (pos >= origin_ + valid_ && pos <= origin_ + filled_) {
    cursor_ = static_cast<std::size_t>(pos - origin_);
    resetScan();
    return;
  }
  source_->seek(pos);
  origin_ = pos;
  valid_ = cursor_ = filled_ = 0;
  eof_ = false;
  resetScan();
}

std::size_t LineReader::readAt(std::uint64_t pos, char* dst, std::size_t n) const {
  return source_->readAt(pos, dst, n);
}

}  // namespace seqseek::entrymap
