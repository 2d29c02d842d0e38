// Sequences beyond their bytes: the reverse complement of regions longer than the pieces it is
// read in, and the lengths of FASTA and FASTQ entries.
#include <gtest/gtest.h>

#include <random>

#include "index/entry_index.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;

// Takes its argument by value because reverseComplement works in place, so callers keep their own
// string.
std::string reversed(std::string bases) {
  index::reverseComplement(bases);
  return bases;
}

TEST(Sequence, ComplementIsItsOwnInverseAndKeepsCase) {
  EXPECT_EQ(reversed("ACGTRYKMBDHVSWNUacgtrykmbdhvswnu-*."), ".*-anwsbdhvkmryacgtANWSBDHVKMRYACGT");
  // Runs over all 256 byte values, so bytes that are not bases must also come back unchanged after
  // two complements.
  for (int c = 0; c < 256; ++c) {
    const char base = static_cast<char>(c);
    if (base == 'U' || base == 'u') continue;  // U becomes A, whose complement is T
    EXPECT_EQ(index::complementBase(index::complementBase(base)), base) << c;
  }
}

TEST(Sequence, ReverseComplementOfLongRegionsAcrossPieces) {
  // 2.5 million bases on lines of 61: regions cross the pieces of a million bases read from
  // their end, and line ends inside them.
  std::mt19937 rng(7);
  std::string bases(2500000, 'A');
  for (char& b : bases) b = "ACGTacgtNRY"[rng() % 11];
  std::string text = ">long\n";
  // The last line is shorter than the others: 40983 full lines hold 2499963 bases, which leaves
  // 37.
  for (std::size_t at = 0; at < bases.size(); at += 61) text += bases.substr(at, 61) + "\n";
  text += ">short\nAC\n";
  TempDir dir;
  const std::string fa = dir.write("x.fa", text);
  dir.write("x.fa.idx", sequenceIndex(text, '>'));
  EntryIndex ix(fa + ".idx");
  // In order: the whole entry with an open end, two million bases from an odd start, two bases
  // around the millionth, an end past the entry (cut to 10 bases), an empty range, and a range
  // that begins past the end.
  struct {
    std::uint64_t begin, end;
  } ranges[] = {{0, UINT64_MAX},    {1, 2000001}, {999999, 1000001},
                {2499990, 2600000}, {5, 5},       {3000000, 3000010}};
  for (const auto& r : ranges) {
    std::string got;
    ix.fastaRegionReverseComplement(0, r.begin, r.end,
                                    [&got](std::string_view piece) { got.append(piece); });
    const std::uint64_t end = std::min<std::uint64_t>(r.end, bases.size());
    // The comparison comes before substr, which throws when begin is past the string, as 3000000
    // is here.
    const std::string want = r.begin < end ? reversed(bases.substr(r.begin, end - r.begin)) : "";
    // Compared inside EXPECT_TRUE so that a failure prints the range and a size instead of
    // millions of bases.
    EXPECT_TRUE(got == want) << r.begin << "-" << r.end << ": " << got.size() << " bases";
  }
  EXPECT_EQ(ix.lengths(), (std::vector<std::uint64_t>{2500000, 2}));
}

// The second record has no bases and the third ends its lines with CR LF. The CR is not counted as
// a base, but it does count in the line width and the offsets: r3 has 2 bases on lines of 4 bytes,
// its bases at byte 31 and its quality at 38.
TEST(Sequence, LengthsOfFastqRecordsAndNoneForTables) {
  TempDir dir;
  const std::string text = "@r1 x\nACGT\n+\nIIII\n@r2\n\n+\n\n@r3\r\nAC\r\n+\r\nII\r\n";
  const std::string fq = dir.write("x.fq", text);
  dir.write("x.fq.idx", sequenceIndex(text, '@'));
  EntryIndex ix(fq + ".idx");
  EXPECT_EQ(ix.lengths(), (std::vector<std::uint64_t>{4, 0, 2}));
  std::string fai;
  ix.faiLines([&fai](std::string_view line) { fai.append(line); }, {});
  EXPECT_EQ(fai, "r1\t4\t6\t4\t5\t13\nr3\t2\t31\t2\t4\t38\n")
      << "the record without bases is left out";

  const std::string table = "k1\tv\n";
  const std::string tsv = dir.write("t.tsv", table);
  IndexSpec spec;
  spec.count = 1;
  spec.keyLines = {"k1"};
  spec.table = {0, table.size()};
  dir.write("t.tsv.idx", indexBytes(spec));
  EntryIndex t(tsv + ".idx");
  // Entries of a table have no sequence, so asking for a length is an error and not 0.
  EXPECT_THROW(t.sequenceLength(0), index::Error);
}

TEST(Sequence, ReverseComplementOfEveryIupacCodeInBothCases) {
  struct Case {
    std::string in, out;
  };
  // Both T and U become A, so the long row shows A twice in each case. Case travels with its base:
  // the final t of "AACCGt" comes out as the leading a. Symbols such as X and = only change place.
  const Case cases[] = {
      {"", ""},
      {"A", "T"},
      {"ACGTURYKMSWBDHVNacgturykmswbdhvn.-*X=", "=X*-.nbdhvwskmryaacgtNBDHVWSKMRYAACGT"},
      {"AACCGt", "aCGGTT"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    index::reverseComplement(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(Sequence, LengthsOfFastaAndFastqEntriesCountTheirBases) {
  struct Case {
    const char* text;
    char marker;
    std::vector<std::uint64_t> lengths;
  };
  // Line ends never count: entry a is 4 + 2 bases over two lines, b has only a blank line, and c
  // is 2 + 1 with CR LF.
  const Case cases[] = {
      {">a\nACGT\nAC\n>b desc\n\n>c\r\nAC\r\nG\r\n", '>', {6, 0, 3}},
      {"@r1\nACGTA\n+\nIIIII\n@r2\n\n+\n\n@r3 x\nA\n+\nI\n", '@', {5, 0, 1}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.write("x.txt", c.text);
    dir.write("x.txt.idx", sequenceIndex(c.text, c.marker));
    index::EntryIndex ix(path + ".idx");
    EXPECT_EQ(ix.lengths(), c.lengths) << c.text;
  }
}

}  // namespace
}  // namespace seqseek::test
