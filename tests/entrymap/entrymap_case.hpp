// What the table-driven scanner tests share: entries named by their text, and the offsets they
// must have, found in the fixture text itself, independently of the module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/entrymap/entrymap_call.hpp"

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

// Runs call in both widths and both layouts and checks the counts, the keys and the offsets of
// the entries in content; with keys, runs it again without them, since grouping and offsets do
// not depend on whether keys are written.
inline void expectIndexedEveryWay(IndexCall& call, const std::string& content,
                                  const std::vector<Span>& entries, bool keys,
                                  const std::vector<std::string>& keyList, double lines) {
  const Offsets want = expectedOffsets(content, entries);
  for (double wide : {0.0, 1.0}) {
    for (double contiguous : {0.0, 1.0}) {
      SCOPED_TRACE(testing::Message() << "wide " << wide << " contiguous " << contiguous);
      call.wide = wide;
      call.contiguous = contiguous;
      call.keys = keys;
      Outcome r = call.run();
      ASSERT_TRUE(r.ok()) << r.identifier << " " << r.message;
      EXPECT_EQ(scalar(r.out(0)), static_cast<double>(entries.size()));
      EXPECT_EQ(scalar(r.out(1)), lines);
      IndexFile f = readIndex(call.index);
      EXPECT_EQ(f.entryCount, entries.size());
      EXPECT_EQ(f.contiguity, contiguous);
      EXPECT_EQ(f.keyListOffset, keys ? 512u : 0u);
      if (keys) {
        EXPECT_EQ(f.keys, keyList);
      }
      EXPECT_EQ(f.offsets, contiguous ? want.boundaries : want.pairs);
      if (!keys) continue;
      call.keys = 0;
      r = call.run();
      ASSERT_TRUE(r.ok()) << r.identifier << " " << r.message;
      EXPECT_EQ(scalar(r.out(0)), static_cast<double>(entries.size()));
      EXPECT_EQ(scalar(r.out(1)), lines);
      IndexFile bare = readIndex(call.index);
      EXPECT_EQ(bare.tablePosition, 512u);
      EXPECT_EQ(bare.offsets, contiguous ? want.boundaries : want.pairs);
    }
  }
}

}  // namespace seqseek::test
