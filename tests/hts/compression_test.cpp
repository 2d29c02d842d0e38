// The one compression rule: BGZF only when every byte of its block header says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hts/compression.hpp"

namespace seqseek::hts {
namespace {

// The first 18 bytes of a BGZF block: gzip magic, deflate, FEXTRA, an extra area of 6 bytes
// holding the "BC" subfield of length 2, then the block size.
const std::vector<unsigned char> kBgzfHead = {0x1f, 0x8b, 8, 4,   0,   0, 0, 0,    0,
                                              0xff, 6,    0, 'B', 'C', 2, 0, 0x1b, 0};

TEST(Compression, TheBgzfHeaderIsBgzf) {
  EXPECT_EQ(compressionOf(kBgzfHead.data(), kBgzfHead.size()), Compression::kBgzf);
}

// Each byte the rule looks at, changed: gzip still when the magic stands, else no compression.
TEST(Compression, EverySignatureByteCounts) {
  struct Change {
    std::size_t at;
    unsigned char value;
    Compression expected;
  };
  const Change kChanges[] = {
      {0, 0x1e, Compression::kNone}, {1, 0x8c, Compression::kNone}, {2, 7, Compression::kGzip},
      {3, 0, Compression::kGzip},    {10, 7, Compression::kGzip},   {11, 1, Compression::kGzip},
      {12, 'b', Compression::kGzip}, {13, 'D', Compression::kGzip}, {14, 3, Compression::kGzip},
      {15, 1, Compression::kGzip},
  };
  for (const Change& c : kChanges) {
    std::vector<unsigned char> head = kBgzfHead;
    head[c.at] = c.value;
    EXPECT_EQ(compressionOf(head.data(), head.size()), c.expected) << "byte " << c.at;
  }
}

TEST(Compression, ShortHeads) {
  EXPECT_EQ(compressionOf(kBgzfHead.data(), 0), Compression::kNone);
  EXPECT_EQ(compressionOf(kBgzfHead.data(), 1), Compression::kNone);
  EXPECT_EQ(compressionOf(kBgzfHead.data(), 2), Compression::kGzip);
  EXPECT_EQ(compressionOf(kBgzfHead.data(), 17), Compression::kGzip);
}

}  // namespace
}  // namespace seqseek::hts
