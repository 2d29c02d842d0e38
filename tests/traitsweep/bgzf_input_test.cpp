// BGZF input: the columns of a BGZF copy, read through virtual offsets, equal those of the
// plain text, whatever the block sizes and whichever spelling an offset at a block's end has;
// a damaged stream is a read error with the index file restored.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/traitsweep/bgzf_fixture.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

// SAM lines of every shape the features read, a few longer than a BGZF block.
std::string samText() {
  std::mt19937 rng(3);
  static const char* const kCigars[] = {"*", "10M", "5S10M2I", "3M2D4M1N2M5H", "2=1X7M"};
  std::string sam = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n";
  for (int k = 0; k < 120; ++k) {
    const std::size_t seqLength = k % 40 == 7 ? 70000 : 1 + rng() % 60;
    sam += "p" + std::to_string(k / 2) + "\t" + (k % 2 ? "147" : "99") + "\t" +
           (k % 3 ? "chr1" : "chr" + std::to_string(k % 7)) + "\t" + std::to_string(rng() % 999) +
           "\t" + std::to_string(rng() % 70) + "\t" + kCigars[k % 5] + "\t=\t" +
           std::to_string(rng() % 999) + "\t0\t" + std::string(seqLength, 'A') + "\t*\n";
  }
  return sam;
}

std::string fastaText() {
  std::mt19937 rng(4);
  std::string fa;
  for (int e = 0; e < 40; ++e) {
    fa += ">e" + std::to_string(e) + "\n";
    for (int l = static_cast<int>(rng() % 4); l > 0; --l) {
      fa += std::string(e % 13 == 5 ? 90000 : rng() % 80, "ACGT"[rng() % 4]) + "\n";
    }
  }
  return fa;
}

std::string fastqText() {
  std::string fq;
  for (int e = 0; e < 40; ++e) {
    const std::string seq(static_cast<std::size_t>(e * 37 % 200 + 1), 'C');
    fq += "@q" + std::to_string(e) + "\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
  }
  return fq;
}

class BgzfColumn : public testing::TestWithParam<FeatureCase> {};

TEST_P(BgzfColumn, EqualsThePlainTextsColumn) {
  const FeatureCase& c = GetParam();
  const std::string indexer = c.indexer;
  const std::string text = indexer == "sam"     ? samText()
                           : indexer == "fasta" ? fastaText()
                                                : fastqText();
  std::vector<std::uint64_t> starts =
      indexer == "sam" ? lineStarts(text) : markedLines(text, indexer == "fasta" ? '>' : '@');
  const auto entries = static_cast<std::uint32_t>(starts.size());
  if (indexer == "fasta") starts.push_back(text.size());
  // In file order, and for SAM and FASTQ reversed with a repeat: seeks back into earlier blocks.
  // (A FASTA entry's bound is the next offset, so FASTA keeps the file order.)
  std::vector<std::vector<std::uint64_t>> orders{starts};
  if (indexer != "fasta") {
    orders.emplace_back(starts.rbegin(), starts.rend());
    orders.back().push_back(starts[0]);
  }

  TempDir dir;
  SweepCall plain;
  plain.indexer = c.indexer;
  plain.feature = c.feature;
  plain.input = dir.write("in.txt", text);
  plain.index = dir.write("plain.idx", "");
  plain.wide = true;
  for (const auto& offsets : orders) {
    plain.offsets = offsets;
    plain.entries = indexer == "fasta" ? entries : static_cast<std::uint32_t>(offsets.size());
    dir.write("plain.idx", "");
    ASSERT_TRUE(sweep(plain).ok());
    const std::string expected = readFile(plain.index);

    for (std::size_t blockBytes : {std::size_t{7}, std::size_t{1000}, std::size_t{0xff00}}) {
      const BgzfCopy copy = writeBgzf(dir.file("in.txt.gz"), text, blockBytes);
      for (bool endOfBlock : {false, true}) {
        SweepCall packed = plain;
        packed.input = dir.file("in.txt.gz");
        packed.index = dir.write("packed.idx", "head");
        packed.offsets = virtualOffsets(copy, offsets, endOfBlock);
        Outcome o = sweep(packed);
        ASSERT_TRUE(o.ok()) << o.identifier << ": " << o.message;
        EXPECT_EQ(readFile(packed.index), "head" + expected)
            << "blocks of " << blockBytes << (endOfBlock ? ", end-of-block offsets" : "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Features, BgzfColumn, testing::ValuesIn(kFeatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A BGZF file as bgzip writes it, offsets found by reading it back with htslib: the tell
// before each line.
TEST(BgzfInput, FileOfTheBgzipTool) {
  const std::string sam = samText();
  TempDir dir;
  dir.write("in.sam", sam);
  ASSERT_EQ(run("bgzip -c " + dir.file("in.sam") + " > " + dir.file("in.sam.gz")), 0);
  std::vector<std::uint64_t> offsets;
  BGZF* fp = bgzf_open(dir.file("in.sam.gz").c_str(), "r");
  ASSERT_NE(fp, nullptr);
  kstring_t line = KS_INITIALIZE;
  for (;;) {
    const auto tell = static_cast<std::uint64_t>(bgzf_tell(fp));
    if (bgzf_getline(fp, '\n', &line) < 0) break;
    if (line.l > 0 && line.s[0] != '@') offsets.push_back(tell);
  }
  ks_free(&line);
  bgzf_close(fp);

  SweepCall c;
  c.feature = "EndPosition";
  c.wide = true;
  c.input = dir.file("in.sam");
  c.index = dir.write("plain.idx", "");
  c.offsets = lineStarts(sam);
  c.entries = static_cast<std::uint32_t>(c.offsets.size());
  ASSERT_EQ(offsets.size(), c.offsets.size());
  ASSERT_TRUE(sweep(c).ok());
  c.input = dir.file("in.sam.gz");
  c.index = dir.write("packed.idx", "");
  c.offsets = offsets;
  ASSERT_TRUE(sweep(c).ok());
  EXPECT_EQ(readFile(dir.file("packed.idx")), readFile(dir.file("plain.idx")));
}

// Offsets at the end of the data or past it read as the end of the file: the value of an
// entry with no line, as for plain text. An empty BGZF file (its end-of-file block only) too.
TEST(BgzfInput, OffsetsAtOrPastTheEnd) {
  const std::string sam = "r\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n";
  TempDir dir;
  const BgzfCopy copy = writeBgzf(dir.file("in.sam.gz"), sam);
  writeBgzf(dir.file("empty.gz"), "");
  SweepCall c;
  c.feature = "Flag";
  c.wide = true;
  c.input = dir.file("in.sam.gz");
  c.index = dir.write("out.idx", "");
  c.offsets = {copy.at(0), copy.at(sam.size()), std::uint64_t{1} << 40, ~std::uint64_t{0},
               copy.at(0)};
  c.entries = 5;
  Outcome o = sweep(c);
  ASSERT_TRUE(o.ok()) << o.identifier << ": " << o.message;
  EXPECT_EQ(columnValues<std::uint16_t>(c.index), (std::vector<std::uint16_t>{4, 0, 0, 0, 4}));

  c.input = dir.file("empty.gz");
  c.index = dir.write("out.idx", "");
  c.offsets = {0};
  c.entries = 1;
  ASSERT_TRUE(sweep(c).ok());
  EXPECT_EQ(columnValues<std::uint16_t>(c.index), (std::vector<std::uint16_t>{0}));
}

// A stream that cannot be decompressed, or an offset inside no block's data: CannotReadInFile,
// and the column written so far is cut off again.
TEST(BgzfInput, DamagedStreamIsAReadError) {
  std::string sam;
  for (int k = 0; k < 3000; ++k) {
    sam += "r" + std::to_string(k) + "\t0\tc\t" + std::to_string(k) + "\t1\t*\t*\t0\t0\t*\t*\n";
  }
  TempDir dir;
  const BgzfCopy copy = writeBgzf(dir.file("good.gz"), sam, 4000);
  const std::string good = readFile(dir.file("good.gz"));
  std::vector<std::uint64_t> offsets = virtualOffsets(copy, lineStarts(sam));

  std::string corrupted = good;
  for (std::size_t k = good.size() / 2; k < good.size() / 2 + 40; ++k) corrupted[k] ^= 0x5a;
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::uint64_t> offsets;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), offsets},
      {"corrupted", corrupted, offsets},
      {"offset past its block's data", good, {offsets[0], offsets[1] | 0xfff0}},
      {"offset inside a compressed block", good, {offsets[0], (std::uint64_t{7} << 16)}},
  };
  for (const auto& k : cases) {
    SweepCall c;
    c.feature = "Position";
    c.wide = true;
    c.input = dir.write("in.sam.gz", k.bytes);
    c.index = dir.write("out.idx", "before");
    c.offsets = k.offsets;
    c.entries = static_cast<std::uint32_t>(k.offsets.size());
    Outcome o = sweep(c);
    EXPECT_EQ(o.identifier, "zymbra:traitsweep:CannotReadInFile") << k.name;
    EXPECT_EQ(o.message, "Could not read input file.") << k.name;
    EXPECT_EQ(readFile(c.index), "before") << k.name;
  }
}

}  // namespace
}  // namespace seqseek::test
