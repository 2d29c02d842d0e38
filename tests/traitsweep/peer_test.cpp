// The SAM features against htslib reading the same generated file: POS, FLAG, MAPQ, PNEXT, the
// query length and the end position (bam_endpos) of every record.

#include <gtest/gtest.h>
#include <htslib/sam.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

// Records with CIGARs of every operation; each has a reference-consuming one, and none is
// unmapped, so that htslib's end position is POS + span - 1 as ours.
std::string generatedSam(int records) {
  std::mt19937 rng(3);
  std::string sam = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:300000000\n@SQ\tSN:chr2\tLN:300000000\n";
  // Nine operations; the draw modulo 9 leaves out the terminating null.
  const char ops[] = "MIDNSHP=X";
  for (int r = 0; r < records; ++r) {
    std::string cigar;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      const char op = ops[rng() % 9];
      // Lengths up to 70000 take many query lengths past 16 bits. Six of them and the final 3M
      // span at most 420003, so a record starting at 200000000 still ends within its reference.
      const int length = 1 + static_cast<int>(rng() % 70000);
      cigar += std::to_string(length);
      cigar += op;
    }
    cigar += "3M";
    // None of these has the bit 0x4, which marks a read as unmapped.
    const unsigned flags[] = {0, 16, 99, 147, 83, 163, 256, 2048};
    // A braced list is evaluated from left to right, so the random draws come in a fixed order and
    // the seed always gives the same file.
    const std::string fields[] = {
        std::to_string(r),
        std::to_string(flags[rng() % 8]),
        std::to_string(1 + rng() % 2),
        std::to_string(1 + rng() % 200000000),
        std::to_string(rng() % 256),
        std::to_string(1 + rng() % 200000000),
    };
    sam.append("q").append(fields[0]).append("\t").append(fields[1]).append("\tchr");
    sam.append(fields[2]).append("\t").append(fields[3]).append("\t").append(fields[4]);
    // With "*" as sequence, htslib has no sequence length to hold against the CIGAR.
    sam.append("\t").append(cigar).append("\t=\t").append(fields[5]).append("\t0\t*\t*\n");
  }
  return sam;
}

// Sweeps one feature into an empty index and widens the column to 64 bits, so that one vector type
// serves all comparisons. The width must be that of the feature's column.
std::vector<std::uint64_t> ours(const std::string& input, const std::string& feature,
                                const std::vector<std::uint64_t>& offsets, unsigned width) {
  TempDir dir;
  SweepCall c;
  c.feature = feature;
  c.input = input;
  c.index = dir.write("out.idx", "");
  c.offsets = offsets;
  c.entries = static_cast<std::uint32_t>(offsets.size());
  Outcome o = sweep(c);
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_TRUE(o.ok()) << feature << ": " << o.message;
  std::vector<std::uint64_t> v;
  if (width == 1)
    for (auto x : columnValues<std::uint8_t>(c.index)) v.push_back(x);
  if (width == 2)
    for (auto x : columnValues<std::uint16_t>(c.index)) v.push_back(x);
  if (width == 4)
    for (auto x : columnValues<std::uint32_t>(c.index)) v.push_back(x);
  return v;
}

TEST(TraitsweepPeer, FeaturesMatchHtslib) {
  TempDir dir;
  const std::string text = generatedSam(500);
  const std::string path = dir.write("peer.sam", text);
  const auto offsets = lineStarts(text);

  struct Peer {
    std::vector<std::uint64_t> flag, pos, mapq, pnext, qlen, end;
  } peer;
  {
    // Destruction runs in reverse order: the record, the header, then the file, all before our
    // sweeps start.
    std::unique_ptr<samFile, int (*)(samFile*)> in(sam_open(path.c_str(), "r"), hts_close);
    ASSERT_TRUE(in);
    std::unique_ptr<sam_hdr_t, void (*)(sam_hdr_t*)> hdr(sam_hdr_read(in.get()), sam_hdr_destroy);
    ASSERT_TRUE(hdr);
    std::unique_ptr<bam1_t, void (*)(bam1_t*)> b(bam_init1(), bam_destroy1);
    // Both the end of the file and a read error give a negative result; the size check after the
    // block catches records lost to an error.
    while (sam_read1(in.get(), hdr.get(), b.get()) >= 0) {
      const bam1_core_t& c = b->core;
      peer.flag.push_back(c.flag);
      // htslib counts positions from 0, SAM text from 1.
      peer.pos.push_back(static_cast<std::uint64_t>(c.pos + 1));
      peer.mapq.push_back(c.qual);
      peer.pnext.push_back(static_cast<std::uint64_t>(c.mpos + 1));
      // Our column keeps 16 bits, so a query length of 70000 is expected as 4464.
      peer.qlen.push_back(static_cast<std::uint64_t>(
                              bam_cigar2qlen(static_cast<int>(c.n_cigar), bam_get_cigar(b))) %
                          65536);
      // No + 1 here: bam_endpos is the 0-based position after the last base, the same number as
      // the 1-based last base. POS 100 with 10M gives 99 + 10 = 109.
      peer.end.push_back(static_cast<std::uint64_t>(bam_endpos(b.get())));
    }
  }
  ASSERT_EQ(peer.pos.size(), offsets.size());
  EXPECT_EQ(ours(path, "Flag", offsets, 2), peer.flag);
  EXPECT_EQ(ours(path, "Position", offsets, 4), peer.pos);
  EXPECT_EQ(ours(path, "MappingQuality", offsets, 1), peer.mapq);
  EXPECT_EQ(ours(path, "MatePosition", offsets, 4), peer.pnext);
  EXPECT_EQ(ours(path, "QueryLength", offsets, 2), peer.qlen);
  EXPECT_EQ(ours(path, "EndPosition", offsets, 4), peer.end);
}

}  // namespace
}  // namespace seqseek::test
