// Whole-line byte access, prefix matching and key reading, shared by the scanners.
#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "entrymap/scanners.hpp"

namespace seqseek::entrymap {
namespace {

constexpr std::size_t kWindow = std::size_t{1} << 16;

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Byte classes for the key read: white space, and what ends a word (white space or a zero).
struct ByteTable {
  bool v[256] = {};
  constexpr ByteTable(bool zero) {
    for (int c : {' ', '\t', '\n', '\r', '\v', '\f'}) v[c] = true;
    v[0] = zero;
  }
  constexpr bool operator[](unsigned char c) const { return v[c]; }
};
constexpr ByteTable kSpace(false);
constexpr ByteTable kEndsWord(true);

// Index of the first byte of p[j, n) that ends a word (white space, a zero, or stopByte), or n.
std::size_t wordEnd(const unsigned char* p, std::size_t j, std::size_t n, unsigned stopByte) {
#if defined(__SSE2__)
  // 16 bytes at a time: a zero, a blank, the stop byte, or \t \n \v \f \r (9 to 13, found as
  // the bytes whose difference from 9 is at most 4).
  const __m128i zero = _mm_setzero_si128();
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);
  const __m128i stop = _mm_set1_epi8(static_cast<char>(stopByte & 0xFF));
  for (; j + 16 <= n; j += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    __m128i d = _mm_sub_epi8(v, tab);
    __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, blank)),
                                _mm_cmpeq_epi8(_mm_min_epu8(d, four), d));
    if (stopByte < 256) ends = _mm_or_si128(ends, _mm_cmpeq_epi8(v, stop));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(ends));
    if (m != 0) return j + static_cast<std::size_t>(std::countr_zero(m));
  }
#endif
  while (j < n && !kEndsWord[p[j]] && p[j] != stopByte) ++j;
  return j;
}

}  // namespace

int LineText::atFar(std::uint64_t i) {
  if (i < windowStart_ || i - windowStart_ >= window_.size()) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size() - i));
    window_.resize(n);
    window_.resize(in_.readAt(line_.start + i, window_.data(), n));
    windowStart_ = i;
    if (window_.empty()) return -1;  // the file shrank under us: treat as the line's end
  }
  return static_cast<unsigned char>(window_[i - windowStart_]);
}

std::uint64_t LineText::find(std::string_view needle, std::uint64_t from) {
  if (from > size()) return npos;
  if (line_.whole()) {
    std::size_t k = line_.head.find(needle, static_cast<std::size_t>(from));
    return k == std::string_view::npos ? npos : k;
  }
  // A long line: search it chunk by chunk, each chunk overlapping the last by the needle's
  // length less one so that no occurrence is split.
  if (needle.empty()) return from;
  if (needle.size() > size()) return npos;
  std::string chunk;
  const std::uint64_t last = size() - needle.size();  // last index where needle can start
  for (std::uint64_t at = from; at <= last;) {
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kWindow + needle.size() - 1, size() - at));
    chunk.resize(want);
    chunk.resize(in_.readAt(line_.start + at, chunk.data(), want));
    if (chunk.size() < needle.size()) return npos;
    std::size_t k = chunk.find(needle);
    if (k != std::string::npos) return at + k;
    at += chunk.size() - needle.size() + 1;
  }
  return npos;
}

bool matchesPrefix(LineText& text, std::uint64_t pos, std::string_view prefix) {
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    int c = text.at(pos + i);
    if (c == '\n') return true;
    if (c != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

namespace {
// The word from pos within head, and whether it ended before the head did.
std::string_view headWord(std::string_view head, std::uint64_t pos, int stop, bool& ended) {
  const unsigned char* const p = reinterpret_cast<const unsigned char*>(head.data());
  const std::size_t n = head.size();
  std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(pos, n));
  const unsigned stopByte = stop < 0 ? 256u : static_cast<unsigned>(stop);
  while (i < n && kSpace[p[i]] && p[i] != stopByte) ++i;
  const std::size_t j = wordEnd(p, i, n, stopByte);
  ended = j < n;
  return head.substr(i, j - i);
}
}  // namespace

std::string_view wholeLineWord(std::string_view text, std::uint64_t pos, int stop) {
  bool ended;
  return headWord(text, pos, stop, ended);
}

std::string_view readKeyView(LineText& text, std::uint64_t pos, std::string& spill, int stop) {
  // Most keys end well inside the head: take them in one piece.
  bool ended;
  const std::string_view word = headWord(text.head(), pos, stop, ended);
  if (ended || text.whole()) return word;
  spill.clear();
  int c = text.at(pos);
  while (c >= 0 && c != stop && isSpace(c)) c = text.at(++pos);
  while (c > 0 && c != stop && !isSpace(c)) {
    spill.push_back(static_cast<char>(c));
    c = text.at(++pos);
  }
  return spill;
}

bool readKey(LineText& text, std::uint64_t pos, std::string& key, int stop) {
  std::string_view word = readKeyView(text, pos, key, stop);
  if (word.data() != key.data()) key.assign(word);
  return !word.empty();
}

}  // namespace seqseek::entrymap
