// Whole-line byte access, prefix matching and key reading, shared by the scanners.
#include "entrymap/line_text.hpp"

#include <algorithm>

#include "entrymap/key_word.hpp"

namespace seqseek::entrymap {
namespace {

constexpr std::size_t kWindow = std::size_t{1} << 16;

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
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindow + needle.size() - 1, size() - at));
    chunk.resize(want);
    chunk.resize(in_.readAt(line_.start + at, chunk.data(), want));
    if (chunk.size() < needle.size()) return npos;
    std::size_t k = chunk.find(needle);
    if (k != std::string::npos) return at + k;
    at += chunk.size() - needle.size() + 1;
  }
  return npos;
}

std::string_view readKeyView(LineText& text, std::uint64_t pos, std::string& spill, int stop) {
  // Most keys end well inside the head: take them in one piece.
  bool ended;
  const std::string_view word = key_word::first(text.head(), pos, stop, ended);
  if (ended || text.whole()) return word;
  spill.clear();
  int c = text.at(pos);
  while (c >= 0 && c != stop && key_word::isSpace(c)) c = text.at(++pos);
  while (c > 0 && c != stop && !key_word::isSpace(c)) {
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
