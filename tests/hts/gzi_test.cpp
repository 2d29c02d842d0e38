// The .gzi layout: what gziBytes writes, parseGzi reads back, and what is not a .gzi is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hts/gzi.hpp"

namespace seqseek::hts {
namespace {

// Lowest byte first, whatever the host's order: 65280, which is 0xff00, becomes 00 ff and six zero
// bytes.
std::string le64(std::uint64_t v) {
  std::string s;
  for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
  return s;
}

TEST(Gzi, TheLayoutHtslibReads) {
  const std::vector<GziPoint> blocks = {{0, 0}, {18884, 65280}, {37777, 130560}};
  const std::string bytes = gziBytes(blocks);
  // The count leaves out the first block at {0, 0}: three blocks give the count 2 and two pairs,
  // and parseGzi puts the first one back.
  EXPECT_EQ(bytes, le64(2) + le64(18884) + le64(65280) + le64(37777) + le64(130560));
  const auto back = parseGzi(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[2].compressed, 37777u);
  EXPECT_EQ((*back)[2].text, 130560u);
  EXPECT_EQ(gziBytes({{0, 0}}), le64(0));
}

TEST(Gzi, WhatIsNotAGziIsRefused) {
  const std::string one = le64(1) + le64(100) + le64(65280);
  // In turn: no count, a cut count, a count without its pair, a byte too many, a pair too few, and
  // a count whose size in bytes overflows 64 bits.
  for (const std::string& bad : {std::string(), std::string("1234567"), le64(1), one + "x",
                                 le64(2) + le64(100) + le64(65280), le64(~0ull)})
    EXPECT_FALSE(parseGzi(bad)) << bad.size();
  EXPECT_TRUE(parseGzi(one));
}

}  // namespace
}  // namespace seqseek::hts
