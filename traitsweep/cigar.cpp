// The two CIGAR walks: query length (M, I, S) and reference end (M, D, N). "=" and "X" are
// match operations like "M" and count in both. Any other character, or digits with no
// operation after them, makes the CIGAR invalid.

#include <cstdint>
#include <optional>
#include <string_view>

#include "traitsweep/features.hpp"

namespace seqseek::traitsweep {
namespace {

enum class Op : std::uint8_t { kInvalid, kQuery, kReference, kBoth, kNeither };

constexpr Op opOf(char c) {
  switch (c) {
    case 'M': case '=': case 'X': return Op::kBoth;
    case 'I': case 'S': return Op::kQuery;
    case 'D': case 'N': return Op::kReference;
    case 'H': case 'P': return Op::kNeither;
    default: return Op::kInvalid;
  }
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks cigar, adding each operation length (held in Length, wrapping) whose operation counts
// into a 32-bit sum. nullopt when the CIGAR is invalid.
template <class Length>
std::optional<std::uint32_t> walk(std::string_view cigar, Op counted) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  while (i < cigar.size()) {
    Length length = 0;
    while (i < cigar.size() && isDigit(cigar[i])) {
      length = static_cast<Length>(length * 10u + static_cast<unsigned>(cigar[i] - '0'));
      ++i;
    }
    if (i == cigar.size()) return std::nullopt;
    Op op = opOf(cigar[i++]);
    if (op == Op::kInvalid) return std::nullopt;
    if (op == counted || op == Op::kBoth) sum += length;
  }
  return sum;
}

}  // namespace

std::optional<std::uint16_t> cigarQueryLength(std::string_view cigar) {
  if (cigar.empty() || cigar[0] == '*') return 0;
  std::optional<std::uint32_t> sum = walk<std::uint16_t>(cigar, Op::kQuery);
  if (!sum) return std::nullopt;
  return static_cast<std::uint16_t>(*sum);
}

std::optional<std::uint32_t> cigarEndPosition(std::uint32_t pos, std::string_view cigar) {
  if (!cigar.empty() && cigar[0] == '*') return pos;
  std::optional<std::uint32_t> span = walk<std::uint32_t>(cigar, Op::kReference);
  if (!span) return std::nullopt;
  return pos + *span - 1u;
}

}  // namespace seqseek::traitsweep
