// Reverse complements of regions and the bases of every FASTA and FASTQ entry.
#include <gtest/gtest.h>

#include <vector>

#include "index/entry_index.hpp"
#include "index/reverse_complement.hpp"
#include "index/sequence_lengths.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;

TEST(ReverseComplement, EveryIupacCodeInBothCasesAndOthersOnlyMove) {
  struct Case {
    std::string in, out;
  };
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

TEST(SequenceLengths, FastaAndFastqEntriesCountTheirBases) {
  struct Case {
    const char* text;
    char marker;
    std::vector<std::uint64_t> lengths;
  };
  const Case cases[] = {
      {">a\nACGT\nAC\n>b desc\n\n>c\r\nAC\r\nG\r\n", '>', {6, 0, 3}},
      {"@r1\nACGTA\n+\nIIIII\n@r2\n\n+\n\n@r3 x\nA\n+\nI\n", '@', {5, 0, 1}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.write("x.txt", c.text);
    dir.write("x.txt.idx", sequenceIndex(c.text, c.marker));
    EntryIndex ix(path + ".idx");
    std::vector<std::uint64_t> got(ix.count(), 99);
    index::sequenceLengths(ix, got);
    EXPECT_EQ(got, c.lengths) << c.text;
  }
}

TEST(SequenceLengths, AnIndexOfTableRowsHasNone) {
  TempDir dir;
  const std::string text = "k1\tv\nk2\tw\n";
  std::string path = dir.write("t.tsv", text);
  IndexSpec spec;
  spec.count = 2;
  spec.keyLines = {"k1", "k2"};
  spec.table = {0, 5, 10};
  dir.write("t.tsv.idx", indexBytes(spec));
  EntryIndex ix(path + ".idx");
  std::vector<std::uint64_t> got(2);
  try {
    index::sequenceLengths(ix, got);
    FAIL() << "no error";
  } catch (const index::Error& e) {
    EXPECT_NE(std::string(e.what()).find("t.tsv.idx: an index of unknown entries has no sequence"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace seqseek::test
