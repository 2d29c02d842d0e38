// The two CIGAR walks: query length (M, I, S) and reference end (M, D, N). "=" and "X" are
// match operations like "M" and count in both. Any other character, or digits with no
// operation after them, makes the CIGAR invalid. The walk takes the text in pieces, so a CIGAR
// of any length is walked as it streams, in constant memory.

#include <cstdint>
#include <optional>
#include <string_view>

#include "traitsweep/features.hpp"

namespace seqseek::traitsweep {
namespace {

enum class Op : std::uint8_t { kInvalid, kQuery, kReference, kBoth, kNeither };

constexpr Op opOf(char c) {
  switch (c) {
    case 'M':
    case '=':
    case 'X':
      return Op::kBoth;
    case 'I':
    case 'S':
      return Op::kQuery;
    case 'D':
    case 'N':
      return Op::kReference;
    case 'H':
    case 'P':
      return Op::kNeither;
    default:
      return Op::kInvalid;
  }
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool CigarWalk::feed(std::string_view piece) {
  for (char c : piece) {
    if (state_ == State::kStart) state_ = c == '*' ? State::kStar : State::kWalking;
    if (state_ != State::kWalking) return state_ == State::kStar;
    if (isDigit(c)) {
      // Query lengths are held in 16 bits and reference lengths in 32, each step wrapping.
      length_ = (length_ * 10u + static_cast<unsigned>(c - '0')) & lengthMask_;
      digits_ = true;
      continue;
    }
    const Op op = opOf(c);
    if (op == Op::kInvalid) {
      state_ = State::kInvalid;
      return false;
    }
    const Op counted = query_ ? Op::kQuery : Op::kReference;
    if (op == counted || op == Op::kBoth) sum_ += length_;
    length_ = 0;
    digits_ = false;
  }
  return true;
}

std::optional<std::uint32_t> CigarWalk::sum() const noexcept {
  if (state_ == State::kInvalid || (state_ == State::kWalking && digits_)) return std::nullopt;
  return sum_;
}

std::optional<std::uint16_t> cigarQueryLength(std::string_view cigar) {
  CigarWalk walk(CigarWalk::kQueryLength);
  walk.feed(cigar);
  return queryLengthOf(walk);
}

std::optional<std::uint32_t> cigarEndPosition(std::uint32_t pos, std::string_view cigar) {
  CigarWalk walk(CigarWalk::kEndPosition);
  walk.feed(cigar);
  return endPositionOf(pos, walk);
}

std::optional<std::uint16_t> queryLengthOf(const CigarWalk& walk) {
  if (walk.empty() || walk.star()) return 0;
  std::optional<std::uint32_t> sum = walk.sum();
  if (!sum) return std::nullopt;
  return static_cast<std::uint16_t>(*sum);
}

std::optional<std::uint32_t> endPositionOf(std::uint32_t pos, const CigarWalk& walk) {
  if (walk.star()) return pos;
  std::optional<std::uint32_t> span = walk.sum();
  if (!span) return std::nullopt;
  return pos + *span - 1u;
}

}  // namespace seqseek::traitsweep
