// Length for FASTA and FASTQ: counting the sequence characters of an entry, whole lines of any
// length at a time. Blank bytes (LF, CR, space, tab) are not counted.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "traitsweep/features.hpp"

namespace seqseek::traitsweep {
namespace {

std::uint64_t countNonBlank(const char* p, std::size_t n) {
  std::uint64_t blanks = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = p[k];
    blanks += (c == '\n') | (c == '\r') | (c == ' ') | (c == '\t');
  }
  return n - blanks;
}

// A position at or after the bound, compared at the offset width: 32-bit offsets are compared
// with the low 32 bits of the position.
template <class Offset>
bool atOrPast(std::uint64_t pos, Offset bound) {
  return static_cast<Offset>(pos) >= bound;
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

template <class Offset>
std::uint32_t fastaLength(InputReader& in, Offset bound) {
  if (!skipLine(in)) return 0;  // the header line: read only to move past it
  std::uint64_t count = 0;
  while (in.peek() >= 0 && !atOrPast(in.position(), bound)) count += countSequence(in);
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
