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
// - A field of any length is read whole.

#include <cstdint>
#include <string>

#include "traitsweep/errors.hpp"
#include "traitsweep/features.hpp"

namespace seqseek::traitsweep::sam {
namespace {

inline bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isSpace(int c) { return isBlank(c) || c == '\n'; }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

bool skipBlanks(InputReader& in) {
  int c = in.peek();
  while (isBlank(c)) {
    in.advance();
    c = in.peek();
  }
  return c >= 0 && c != '\n';
}

bool readText(InputReader& in, std::string& text) {
  text.clear();
  if (!skipBlanks(in)) return false;
  for (;;) {
    std::string_view w = in.window();
    if (w.empty()) return true;
    std::size_t n = 0;
    while (n < w.size() && !isSpace(static_cast<unsigned char>(w[n]))) ++n;
    text.append(w.data(), n);
    in.consume(n);
    if (n < w.size()) return true;
  }
}

bool skipText(InputReader& in) {
  if (!skipBlanks(in)) return false;
  for (;;) {
    std::string_view w = in.window();
    if (w.empty()) return true;
    std::size_t n = 0;
    while (n < w.size() && !isSpace(static_cast<unsigned char>(w[n]))) ++n;
    in.consume(n);
    if (n < w.size()) return true;
  }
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

std::uint16_t queryLength(InputReader& in, std::string& cigar) {
  if (!(skipText(in) && skipNumber(in) && skipText(in) && skipNumber(in) && skipNumber(in) &&
        readText(in, cigar))) {
    return 0;
  }
  std::optional<std::uint16_t> v = cigarQueryLength(cigar);
  if (!v) raise(kInvalidCigar);
  return *v;
}

std::uint32_t endPosition(InputReader& in, std::string& cigar) {
  std::uint32_t pos;
  if (!(skipText(in) && skipNumber(in) && skipText(in) && readNumber(in, pos) &&
        skipNumber(in) && readText(in, cigar))) {
    return 0;
  }
  std::optional<std::uint32_t> v = cigarEndPosition(pos, cigar);
  if (!v) raise(kInvalidCigar);
  return *v;
}

bool nameAndFlag(InputReader& in, std::string& qname, std::uint16_t& flag) {
  std::uint32_t v;
  if (!(readText(in, qname) && readNumber(in, v))) return false;
  flag = static_cast<std::uint16_t>(v);
  return true;
}

bool referenceName(InputReader& in, std::string& rname) {
  return skipText(in) && skipNumber(in) && readText(in, rname);
}

}  // namespace seqseek::traitsweep::sam
