// Length for FASTA and FASTQ: counting the sequence characters of an entry, whole lines of any
// length at a time. Blank bytes (LF, CR, space, tab) are not counted.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "traitsweep/features.hpp"

namespace seqseek::traitsweep {
namespace {

std::uint64_t countBlanksScalar(const char* p, std::size_t n) {
  std::uint64_t blanks = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = p[k];
    blanks += (c == '\n') | (c == '\r') | (c == ' ') | (c == '\t');
  }
  return blanks;
}

// Sequence characters of n bytes: those other than LF, CR, space and tab.
std::uint64_t countNonBlank(const char* p, std::size_t n) {
  std::uint64_t blanks = 0;
  std::size_t k = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // 16 bytes at a time: each byte lane counts its blanks (at most 255 rounds before the lanes
  // are summed into blanks).
  const __m128i newline = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  const __m128i zero = _mm_setzero_si128();
  while (k + 16 <= n) {
    __m128i lanes = zero;
    for (int round = 0; round < 255 && k + 16 <= n; ++round, k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      const __m128i blank =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, cr)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)));
      lanes = _mm_sub_epi8(lanes, blank);  // a blank lane is -1
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    blanks += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
              static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  blanks += countBlanksScalar(p + k, n - k);
  return n - blanks;
}

// How many bytes from position pos on (at most n) lie before the bound, compared at the offset
// width: 32-bit offsets are compared with the low 32 bits of a position, so a run of bytes
// stops at a 4 GiB boundary, where those bits start again from 0.
std::size_t bytesBefore(std::uint64_t pos, std::size_t n, std::uint64_t bound) {
  return bound > pos ? static_cast<std::size_t>(std::min<std::uint64_t>(n, bound - pos)) : 0;
}
std::size_t bytesBefore(std::uint64_t pos, std::size_t n, std::uint32_t bound) {
  const std::uint64_t low = pos & 0xFFFFFFFFu;
  const std::uint64_t toWrap = (std::uint64_t{1} << 32) - low;
  const std::size_t clipped = static_cast<std::size_t>(std::min<std::uint64_t>(n, toWrap));
  return bound > low ? static_cast<std::size_t>(std::min<std::uint64_t>(clipped, bound - low)) : 0;
}

}  // namespace

bool skipLine(InputReader& in) {
  std::string_view w = in.window();
  if (w.empty()) return false;
  for (;;) {
    const void* nl = std::memchr(w.data(), '\n', w.size());
    if (nl) {
      in.consume(static_cast<const char*>(nl) - w.data() + 1);
      return true;
    }
    in.consume(w.size());
    w = in.window();
    if (w.empty()) return true;
  }
}

std::uint64_t countSequence(InputReader& in) {
  std::uint64_t count = 0;
  for (;;) {
    std::string_view w = in.window();
    if (w.empty()) return count;
    const void* nl = std::memchr(w.data(), '\n', w.size());
    std::size_t n = nl ? static_cast<const char*>(nl) - w.data() + 1 : w.size();
    count += countNonBlank(w.data(), n);
    in.consume(n);
    if (nl) return count;
  }
}

// Counts the lines that start before the bound, whole, and stops at the first line that starts
// at or after it. Rather than line by line, it counts at once every byte up to the bound in the
// buffer and the rest of the line that holds the last of them.
template <class Offset>
std::uint32_t fastaLength(InputReader& in, Offset bound) {
  if (!skipLine(in)) return 0;  // the header line: read only to move past it
  std::uint64_t count = 0;
  bool atLineStart = true;
  for (;;) {
    const std::string_view w = in.window();
    if (w.empty()) break;
    const std::size_t before = bytesBefore(in.position(), w.size(), bound);
    if (before == 0 && atLineStart) break;
    // Count up to the newline ending the line that holds byte before - 1 (or, in the middle of a
    // line, the current one), or the whole window when that line runs past it.
    std::size_t from = before == 0 ? 0 : before - 1;
    const void* nl = std::memchr(w.data() + from, '\n', w.size() - from);
    const std::size_t n = nl ? static_cast<const char*>(nl) - w.data() + 1 : w.size();
    count += countNonBlank(w.data(), n);
    in.consume(n);
    atLineStart = nl != nullptr;
  }
  // An entry of more than 4 Gi bases is written as the largest count, never wrapped.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

std::uint16_t fastqLength(InputReader& in) {
  if (!skipLine(in)) return 0;
  // The column is 2 bytes wide: a longer sequence line is written as 65,535.
  return static_cast<std::uint16_t>(
      std::min<std::uint64_t>(countSequence(in), std::numeric_limits<std::uint16_t>::max()));
}

template std::uint32_t fastaLength<std::uint32_t>(InputReader&, std::uint32_t);
template std::uint32_t fastaLength<std::uint64_t>(InputReader&, std::uint64_t);

}  // namespace seqseek::traitsweep
