// What the table-driven scanner tests share: entries named by their text, and the offsets they
// must have, found in the fixture text itself, independently of the module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace seqseek::test {

// An entry by its text: it starts at the first occurrence of `first` after the previous entry
// and ends just past the first occurrence of `last` (its last line, newline included) from its
// start.
struct Span {
  std::string first;
  std::string last;
};

struct Offsets {
  std::vector<std::uint64_t> pairs;
  std::vector<std::uint64_t> boundaries;
};

// The pair layout (a start and an end per entry) and the boundary layout (the starts, then the
// last entry's end, or 0 alone without an entry) of the entries in content.
inline Offsets expectedOffsets(const std::string& content, const std::vector<Span>& entries) {
  Offsets o;
  std::size_t from = 0;
  for (const Span& e : entries) {
    std::size_t start = content.find(e.first, from);
    std::size_t last = start == std::string::npos ? start : content.find(e.last, start);
    if (last == std::string::npos) {
      ADD_FAILURE() << "entry text not in the fixture: " << e.first;
      return o;
    }
    from = last + e.last.size();
    o.pairs.insert(o.pairs.end(), {start, from});
    o.boundaries.push_back(start);
  }
  o.boundaries.push_back(entries.empty() ? 0 : from);
  return o;
}

inline std::string repeat(char c, std::size_t n) { return std::string(n, c); }

}  // namespace seqseek::test
