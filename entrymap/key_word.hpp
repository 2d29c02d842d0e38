// The word rules of readKey over bytes in memory, inline for the per-line paths: white space is
// a blank, \t, \n, \v, \f or \r, and a word ends before white space, a zero byte or an optional
// stop byte.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace seqseek::entrymap::key_word {

// White space: a blank, or \t \n \v \f \r (9 to 13). Takes a byte as an unsigned char, or -1
// for "no byte", which is not white space.
constexpr bool isSpace(int c) noexcept { return c == ' ' || static_cast<unsigned>(c) - '\t' <= 4u; }

// Index of the first byte of p[j, n) that ends a word, or n. A stopByte of 256 stops nowhere.
inline std::size_t wordEnd(const unsigned char* p, std::size_t j, std::size_t n,
                           unsigned stopByte) noexcept {
#if defined(__SSE2__)
  // 16 bytes at a time: a zero, a blank, the stop byte, or a byte whose difference from \t is
  // at most 4.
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
  while (j < n && p[j] != 0 && !isSpace(p[j]) && p[j] != stopByte) ++j;
  return j;
}

// The first word of text at index pos: white space other than stop is skipped first (a stop
// of -1 stops nowhere). ended tells whether the word ended before text did.
inline std::string_view first(std::string_view text, std::uint64_t pos, int stop,
                              bool& ended) noexcept {
  const unsigned char* const p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(pos, n));
  const unsigned stopByte = stop < 0 ? 256u : static_cast<unsigned>(stop);
  while (i < n && isSpace(p[i]) && p[i] != stopByte) ++i;
  const std::size_t j = wordEnd(p, i, n, stopByte);
  ended = j < n;
  return std::string_view(text.data() + i, j - i);
}

}  // namespace seqseek::entrymap::key_word
