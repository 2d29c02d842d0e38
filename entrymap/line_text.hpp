// Byte access to one whole line for the scanners, whether it lies in the reader's buffer or
// reaches past it; the prefix walk and the key read over that access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "entrymap/line_reader.hpp"

namespace seqseek::entrymap {

// The bytes of one whole line, by index from the line's start: from the head while the index
// lies in it, and past the head of a long line through positioned reads of the input. Indexes
// at or past the line's end give -1, so no walk can run past the line's text.
class LineText {
 public:
  static constexpr std::uint64_t npos = ~std::uint64_t{0};

  LineText(const LineReader& in, const Line& line) : in_(in), line_(line) {}
  LineText(const LineText&) = delete;
  LineText& operator=(const LineText&) = delete;

  std::uint64_t size() const noexcept { return line_.size(); }
  std::string_view head() const noexcept { return line_.head; }
  bool whole() const noexcept { return line_.whole(); }
  // The byte at index i as an unsigned char, or -1 when i is not inside the line.
  int at(std::uint64_t i) {
    if (i < line_.head.size()) return static_cast<unsigned char>(line_.head[i]);
    return i < line_.size() ? atFar(i) : -1;
  }
  // Index of the first occurrence of needle at or after from, or npos.
  std::uint64_t find(std::string_view needle, std::uint64_t from = 0);

 private:
  int atFar(std::uint64_t i);

  const LineReader& in_;
  const Line& line_;
  std::string window_;
  std::uint64_t windowStart_ = 0;
};

// A line held whole in the reader's buffer, with the byte access of LineText: most lines are
// examined without leaving the buffer. Long lines go through LineText; the scanners run the
// same templates over both.
class HeadBytes {
 public:
  explicit HeadBytes(std::string_view text) : text_(text) {}
  int at(std::uint64_t i) const noexcept {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1;
  }
  std::string_view text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// The index of the first byte at or after pos that is not a blank (0x20).
template <class Bytes>
std::uint64_t skipBlanks(Bytes& bytes, std::uint64_t pos) {
  while (bytes.at(pos) == ' ') ++pos;
  return pos;
}

// How many bytes of the line from index pos the prefix covers: all of prefix, or fewer when the
// line's newline comes while every byte so far agreed; kNoMatch at the first difference.
inline constexpr std::uint64_t kNoMatch = ~std::uint64_t{0};

template <class Bytes>
std::uint64_t prefixMatch(Bytes& bytes, std::uint64_t pos, std::string_view prefix) {
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const int c = bytes.at(pos + i);
    if (c == '\n') return i;
    if (c != static_cast<unsigned char>(prefix[i])) return kNoMatch;
  }
  return prefix.size();
}

// Whether the line from index pos agrees with prefix (see prefixMatch). Callers test an empty
// prefix themselves.
template <class Bytes>
bool matchesPrefix(Bytes& bytes, std::uint64_t pos, std::string_view prefix) {
  return prefixMatch(bytes, pos, prefix) != kNoMatch;
}

// The first word of the line at index pos: leading white space (blank, tab, newline, carriage
// return, vertical tab, form feed) is skipped, and the word ends before the next white space,
// before a zero byte, at the line's end, or before the byte stop when one is given (a stop met
// while skipping means no word). key receives the word, empty when there is none; returns
// whether a word was found. The word is kept whole, whatever its length.
bool readKey(LineText& text, std::uint64_t pos, std::string& key, int stop = -1);

// The word readKey finds, without copying it when it lies in the line's head: the result points
// there, or into spill, which holds the word when it reaches past the head. Valid until the next
// read of the line or change of spill; empty when there is no word.
std::string_view readKeyView(LineText& text, std::uint64_t pos, std::string& spill, int stop = -1);

}  // namespace seqseek::entrymap
