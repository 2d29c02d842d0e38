// FASTA and FASTQ scanning: entries, keys, counts and boundary lists on small inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/entrymap/entrymap_call.hpp"

namespace seqseek::test {
namespace {

// One input with the counts, keys and table that scanning it must give. The counts are doubles
// because the entry returns them as numeric scalars.
struct ScanCase {
  const char* name;
  const char* kind;
  std::string content;
  double entries;
  double lines;
  std::vector<std::string> keys;
  std::vector<std::uint64_t> boundaries;  // the expected table; the file size is appended
  // False for the empty files, whose table is a lone 0; appending their size would expect a second
  // 0. A file without a marker line keeps it true, so its table is just the file size, 11 for
  // FastaNoMarkerLine.
  bool closesAtSize = true;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Positions by hand: each case spells its offsets from the lengths of the lines it is made of.
std::vector<ScanCase> scanCases() {
  const std::string q70k = "@" + repeat('I', 69999);  // a quality line starting with '@'
  const std::string s70k = repeat('A', 70000);
  return {
      {"FastaTwoRecords",
       "fasta",
       ">r1 first\nACGT\nAC\n>r2\nGG\nT\n",
       2,
       6,
       {"r1", "r2"},
       {0, 18}},
      {"FastaLeadingBlankNotAMarker", "fasta", ">a\nAC\n >b\nGG\n", 1, 4, {"a"}, {0}},
      {"FastaBlanksAfterMarker", "fasta", ">  seq1 desc\nA\n", 1, 2, {"seq1"}, {0}},
      {"FastaHeaderWithoutWordHasEmptyKey",
       "fasta",
       ">k1\nA\n>\nC\n> \t\r\nG\n",
       3,
       6,
       {"k1", "", ""},
       {0, 6, 10}},
      {"FastaCrLf", "fasta", ">x y\r\nAC\r\n>z\r\nG\r\n", 2, 4, {"x", "z"}, {0, 10}},
      {"FastaEmptyFile", "fasta", "", 0, 0, {}, {0}, false},
      {"FastaNoMarkerLine", "fasta", "ACGT\nAC\nTT\n", 0, 3, {}, {}},
      {"FastaLastLineWithoutNewline", "fasta", ">a\nAC\n>b\nGG", 2, 4, {"a", "b"}, {0, 6}},
      {"FastaLongHeaderKeepsWholeKey",
       "fasta",
       ">" + repeat('k', 70000) + " d\nAC\n>b\nA\n",
       2,
       4,
       {repeat('k', 70000), "b"},
       {0, 70007}},
      {"FastaLongSequenceLine",
       "fasta",
       ">a\n" + s70k + "\n>b\n" + s70k + "\n",
       2,
       4,
       {"a", "b"},
       {0, 70004}},
      {"FastqThreeRecords",
       "fastq",
       "@r1\nAC\n+\nII\n@r2\nGG\n+\n@I\n@r3 x\nT\n+\nI\n",
       3,
       12,
       {"r1", "r2", "r3"},
       {0, 12, 24}},
      {"FastqBlankLineBetweenRecords",
       "fastq",
       "@r1\nAC\n+\nII\n\n@r2\nG\n+\nI\n",
       2,
       9,
       {"r1", "r2"},
       {0, 13}},
      {"FastqCutAfterMarkerLine", "fastq", "@r1\nA\n+\nI\n@r2\n", 2, 8, {"r1", "r2"}, {0, 10}},
      {"FastqLongReadQualityStartsWithMarker",
       "fastq",
       "@long\n" + s70k + "\n+\n" + q70k + "\n@next\nA\n+\nI\n",
       2,
       8,
       {"long", "next"},
       {0, 6 + 70001 + 2 + 70001}},
      // Sequence and quality over several lines: quality lines that begin with '@' (one of them
      // a header's double) are quality while the quality is short.
      {"FastqWrapped",
       "fastq",
       "@r1\nACGT\nAC\n+\n@III\nII\n@r2\nA\n+\nI\n",
       2,
       10,
       {"r1", "r2"},
       {0, 22}},
      {"FastqWrappedQualityLineLikeAHeader",
       "fastq",
       "@r1\nACGTAC\n+\n@r9\nIII\n@r2\nA\n+\nI\n",
       2,
       9,
       {"r1", "r2"},
       {0, 21}},
      // A record without its '+' line ends at the next header, which opens a record.
      {"FastqNoSeparatorEndsAtTheNextHeader",
       "fastq",
       "@r1\nACGT\n@r2\nA\n+\nI\n",
       2,
       6,
       {"r1", "r2"},
       {0, 9}},
      {"FastqHeaderWithoutWord", "fastq", "@a\nA\n+\nI\n@\nC\n+\nI\n", 2, 8, {"a", ""}, {0, 9}},
      {"FastqEmptyFile", "fastq", "", 0, 0, {}, {0}, false},
      {"FastqNoMarkerLine", "fastq", "AC\n+\n", 0, 2, {}, {}},
  };
}

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, EntriesKeysAndBoundaries) {
  const ScanCase& c = GetParam();
  TempDir dir;
  IndexCall call;
  call.kind = c.kind;
  call.input = dir.write("in.txt", c.content);
  call.index = dir.file("in.idx");
  Outcome r = call.run();
  ASSERT_TRUE(r.ok()) << r.identifier << " " << r.message;
  EXPECT_EQ(scalar(r.out(0)), c.entries);
  EXPECT_EQ(scalar(r.out(1)), c.lines);
  IndexFile f = readIndex(call.index);
  EXPECT_EQ(f.entryCount, c.entries);
  // The call leaves the contiguous input at 0, yet the header must say 1.
  EXPECT_EQ(f.contiguity, 1);
  EXPECT_EQ(f.keys, c.keys);
  std::vector<std::uint64_t> want = c.boundaries;
  // The last record ends at the end of the file, so FastaTwoRecords expects 0, 18, 27.
  if (c.closesAtSize) want.push_back(c.content.size());
  EXPECT_EQ(f.offsets, want);

  // The same scan without keys gives the same table, right after the header.
  call.keys = 0;
  ASSERT_TRUE(call.run().ok());
  IndexFile bare = readIndex(call.index);
  EXPECT_EQ(bare.keyListOffset, 0u);
  EXPECT_EQ(bare.tablePosition, 512u);
  EXPECT_EQ(bare.offsets, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanTest, ::testing::ValuesIn(scanCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanFasta, ContiguityIsForcedWhateverInputFourSays) {
  TempDir dir;
  IndexCall call;
  call.input = dir.write("in.fa", ">a\nA\n");
  call.index = dir.file("in.idx");
  call.contiguous = 0;
  ASSERT_TRUE(call.run().ok());
  EXPECT_EQ(readIndex(call.index).contiguity, 1);
  // The content has no '@' line, so this run finds no entry; the layout byte must be 1 even then.
  call.kind = "fastq";
  ASSERT_TRUE(call.run().ok());
  EXPECT_EQ(readIndex(call.index).contiguity, 1);
}

}  // namespace
}  // namespace seqseek::test
