// Picking fields of a SAM line, as a formatted scan would: each field starts after a run of
// blanks, a text field runs to the next white space, a number runs to its first non-digit (so
// "99abc" is the number 99 followed by the field "abc").
//
// Where a line does not hold what a feature needs, these rules apply:
// - The scan stays on the entry's line: a field after the newline is missing, never taken
//   from the next line.
// - A missing field, or a field that is not a number where one is expected, makes the feature's
//   value 0 (and every field after it is missing): no value is carried over from the previous
//   entry. An offset at or past the end of the file therefore gives 0.
// - A number too large for its width keeps its low bits (FLAG 65,537 gives 1).
// - A field of any length is read as it streams: numbers keep their low bits, a CIGAR is
//   walked piece by piece, and a name is compared whole but kept as a NameKey.

#include <cstdint>
#include <string>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "traitsweep/errors.hpp"
#include "traitsweep/features.hpp"

namespace seqseek::traitsweep::sam {
namespace {

inline bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isSpace(int c) { return isBlank(c) || c == '\n'; }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Bytes before the first white space (blank or newline) of p[0, n), n when there is none.
std::size_t fieldLength(const char* p, std::size_t n) {
  std::size_t k = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // White space is ' ' or 9 to 13 (tab, LF, VT, FF, CR): c - 9, as an unsigned byte, is at most 4.
  const __m128i space = _mm_set1_epi8(' '), nine = _mm_set1_epi8(9), four = _mm_set1_epi8(4);
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i low = _mm_sub_epi8(v, nine);
    const __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(_mm_max_epu8(low, four), four));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (k < n && !isSpace(static_cast<unsigned char>(p[k]))) ++k;
  return k;
}

// Hands each piece of the next field to take(piece) as it streams, until the field ends or
// take returns false; false when the field is missing.
template <class Take>
bool streamField(InputReader& in, Take take) {
  if (!skipBlanks(in)) return false;
  for (;;) {
    const std::string_view w = in.window();
    if (w.empty()) return true;
    const std::size_t n = fieldLength(w.data(), w.size());
    const bool more = take(w.substr(0, n));
    in.consume(n);
    if (n < w.size() || !more) return true;
  }
}

}  // namespace

bool skipBlanks(InputReader& in) {
  int c = in.peek();
  while (isBlank(c)) {
    in.advance();
    c = in.peek();
  }
  return c >= 0 && c != '\n';
}

bool readName(InputReader& in, NameKeyBuilder& name) {
  name.start();
  return streamField(in, [&](std::string_view piece) {
    name.append(piece);
    return true;
  });
}

bool skipText(InputReader& in) {
  return streamField(in, [](std::string_view) { return true; });
}

bool walkText(InputReader& in, CigarWalk& walk) {
  return streamField(in,
                     [&](std::string_view piece) { return walk.feed(piece) && !walk.settled(); });
}

bool readNumber(InputReader& in, std::uint32_t& value) {
  if (!skipBlanks(in)) return false;
  int c = in.peek();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.advance();
    c = in.peek();
  }
  if (!isDigit(c)) return false;
  std::uint32_t v = 0;
  do {
    v = v * 10u + static_cast<std::uint32_t>(c - '0');
    in.advance();
    c = in.peek();
  } while (isDigit(c));
  value = negative ? 0u - v : v;
  return true;
}

bool skipNumber(InputReader& in) {
  std::uint32_t ignored;
  return readNumber(in, ignored);
}

std::uint16_t flag(InputReader& in) {
  std::uint32_t v;
  if (skipText(in) && readNumber(in, v)) return static_cast<std::uint16_t>(v);
  return 0;
}

std::uint32_t position(InputReader& in) {
  std::uint32_t v;
  if (skipText(in) && skipNumber(in) && skipText(in) && readNumber(in, v)) return v;
  return 0;
}

std::uint8_t mappingQuality(InputReader& in) {
  std::uint32_t v;
  if (skipText(in) && skipNumber(in) && skipText(in) && skipNumber(in) && readNumber(in, v)) {
    return static_cast<std::uint8_t>(v);
  }
  return 0;
}

std::uint32_t matePosition(InputReader& in) {
  std::uint32_t v;
  if (skipText(in) && skipNumber(in) && skipText(in) && skipNumber(in) && skipNumber(in) &&
      skipText(in) && skipText(in) && readNumber(in, v)) {
    return v;
  }
  return 0;
}

std::uint16_t queryLength(InputReader& in) {
  CigarWalk walk(CigarWalk::kQueryLength);
  if (!(skipText(in) && skipNumber(in) && skipText(in) && skipNumber(in) && skipNumber(in) &&
        walkText(in, walk))) {
    return 0;
  }
  std::optional<std::uint16_t> v = queryLengthOf(walk);
  if (!v) raise(kInvalidCigar);
  return *v;
}

std::uint32_t endPosition(InputReader& in) {
  std::uint32_t pos;
  CigarWalk walk(CigarWalk::kEndPosition);
  if (!(skipText(in) && skipNumber(in) && skipText(in) && readNumber(in, pos) && skipNumber(in) &&
        walkText(in, walk))) {
    return 0;
  }
  std::optional<std::uint32_t> v = endPositionOf(pos, walk);
  if (!v) raise(kInvalidCigar);
  return *v;
}

bool nameAndFlag(InputReader& in, NameKeyBuilder& qname, std::uint16_t& flag) {
  std::uint32_t v;
  if (!(readName(in, qname) && readNumber(in, v))) return false;
  flag = static_cast<std::uint16_t>(v);
  return true;
}

bool referenceName(InputReader& in, NameKeyBuilder& rname) {
  return skipText(in) && skipNumber(in) && readName(in, rname);
}

}  // namespace seqseek::traitsweep::sam
