// FASTA regions read by line arithmetic: lengths and regions on LF, CRLF and one-line entries,
// ragged entries named by key and line, and an entry that lies past 4 GiB in a sparse file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "index/entry_index.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;
using index::Error;

// Collects bases begin up to but not including end, counted from 0, of entry i. The callback
// appends because one region may arrive in several pieces.
std::string region(EntryIndex& ix, std::uint64_t i, std::uint64_t begin, std::uint64_t end) {
  std::string out;
  ix.fastaRegion(i, begin, end, [&out](std::string_view bases) { out.append(bases); });
  return out;
}

// One way of laying the same 20 bases out in lines. Each text also holds an entry "two" whose
// bases are GG, so a read that runs over into the neighbour shows up as a wrong string.
struct Layout {
  const char* name;
  const char* text;
  std::uint64_t length;  // of the first entry, "one"
};

const char kBases[] = "ACGTACGTAAGGCCTTNNAC";  // the first entry's 20 bases, in every layout

const Layout kLayouts[] = {
    {"Lf", ">one x\nACGTACGT\nAAGGCCTT\nNNAC\n>two\nGG\n", 20},
    {"Crlf", ">one x\r\nACGTACGT\r\nAAGGCCTT\r\nNNAC\r\n>two\r\nGG\r\n", 20},
    {"LastLineFull", ">one\nACGTACGTAA\nGGCCTTNNAC\n>two\nGG\n", 20},
    {"OneLineNoNewline", ">two\nGG\n>one\nACGTACGTAAGGCCTTNNAC", 20},
    {"BlankLinesAtEnd", ">one\nACGTACGTAAGGCC\nTTNNAC\n\n\n>two\nGG\n", 20},
};

class Regions : public ::testing::TestWithParam<Layout> {};

// Tries each begin from 0 to 21 with each end from begin to 23 on an entry of 20 bases, so regions
// that are empty, cross line ends, run past the end or start beyond it are all compared with a
// plain substr.
TEST_P(Regions, EveryRegionEqualsTheBasesCutAtTheEnd) {
  TempDir dir;
  std::string fa = dir.write("x.fa", GetParam().text);
  dir.write("x.fa.idx", sequenceIndex(GetParam().text, '>'));
  EntryIndex ix(fa + ".idx");
  // Looked up by key and not taken as entry 0, since OneLineNoNewline puts "two" first.
  std::uint64_t one = ix.find("one").at(0);
  ASSERT_EQ(ix.fastaLength(one), GetParam().length);
  std::string bases = kBases;
  for (std::uint64_t b = 0; b <= 21; ++b) {
    for (std::uint64_t e = b; e <= 23; ++e) {
      // substr cuts a long count by itself (18-23 gives the last two bases, "AC") but throws when
      // it starts beyond the string, as it would for b = 21; hence the test on b.
      std::string want = b < bases.size() ? bases.substr(b, e - b) : "";
      ASSERT_EQ(region(ix, one, b, e), want) << b << "-" << e;
    }
  }
  EXPECT_EQ(region(ix, ix.find("two").at(0), 0, 100), "GG");
}

// The layout names become part of the test names, so each must be unique and made of characters
// that gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Layouts, Regions, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Regions, RaggedEntryIsNamedWithItsLine) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {">ok\nAC\n>bad\nACGTAC\nACGT\nACGTAC\nAC\n",
       ": entry bad has lines of different lengths: line 3 of the entry is not 6 bases long like "
       "its first sequence line"},
      {">bad\nACGT\nACGT\nACGTACGT\n",
       ": entry bad has lines of different lengths: line 4 of the entry is not 4 bases long like "
       "its first sequence line"},
      {">bad\nACGT\n\nACGT\nAC\n",
       ": entry bad has lines of different lengths: line 3 of the entry is not 4 bases long like "
       "its first sequence line"},
      // A last line one base too long ends where a full CR LF line would: only its length
      // tells it.
      {">bad\r\nACGT\r\nACGTA\r\n",
       ": entry bad has lines of different lengths: line 3 of the entry is not 4 bases long like "
       "its first sequence line"},
  };
  for (const Case& c : cases) {
    std::string fa = dir.write("r.fa", c.text);
    dir.write("r.fa.idx", sequenceIndex(c.text, '>'));
    EntryIndex ix(fa + ".idx");
    std::uint64_t bad = ix.find("bad").at(0);
    try {
      // Bases 0-2 lie wholly on the first sequence line, yet the error is expected: a ragged line
      // further on must be noticed even when the region does not touch it.
      region(ix, bad, 0, 2);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), fa + c.message);
    }
  }
}

TEST(Regions, EntryPastFourGibInASparseFile) {
  TempDir dir;
  // 4294971399, whose low 32 bits are 4103; the 4-byte part of the test below depends on that
  // loss.
  const std::uint64_t far = (std::uint64_t{1} << 32) + 4096 + 7;
  std::string path = dir.file("sparse.fa");
  std::string head = ">pad\nA\n";
  std::string tail = ">far\nACGTACGTAC\nGGGGTT\n";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The bytes between are a hole of zeros, which are the (ragged) rest of the entry "pad".
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(far)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  IndexSpec s;
  s.count = 2;
  s.keyLines = {"pad", "far"};
  // One value more than there are entries: the last one is the end of "far", 23 bytes after its
  // start.
  s.table = {0, far, far + tail.size()};
  dir.write("sparse.fa.idx", indexBytes(s));
  EntryIndex ix(path + ".idx");
  EXPECT_EQ(ix.fastaLength(1), 16u);
  // Crosses a line end: eight bases from the first line of ten, then two from the second.
  EXPECT_EQ(region(ix, 1, 2, 12), "GTACGTACGG");
  EXPECT_EQ(region(ix, 1, 14, 99), "TT");

  s.width = 4;  // the low 32 bits cannot say where "far" starts
  // The start of "far" becomes 4103 and its end 4126, which are plausible offsets inside the hole,
  // so only the size of the file can give the loss away.
  for (auto& v : s.table) v &= 0xffffffff;
  dir.write("sparse.fa.idx", indexBytes(s));
  // Constructed outside the try block: opening the index has to succeed, and the error is due when
  // the entry is first used.
  EntryIndex narrow(path + ".idx");
  try {
    narrow.fastaLength(1);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              path + ".idx: holds 4-byte offsets but " + path +
                  " is larger than 4 GiB: rebuild the index with 8-byte offsets");
  }
}

// The entry is 2,440,005 bytes with its header and newlines, and its region 2,400,000 bases
// without them. With pieces of at most 256 KiB, either one takes ten calls or more.
TEST(Regions, EntryStreamsInPiecesOfBoundedSize) {
  TempDir dir;
  std::string seq;
  for (int i = 0; i < 40000; ++i)
    seq += "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n";
  std::string text = ">big\n" + seq;
  std::string fa = dir.write("big.fa", text);
  dir.write("big.fa.idx", sequenceIndex(text, '>'));
  EntryIndex ix(fa + ".idx");
  std::size_t largest = 0, total = 0;
  ix.entry(0, [&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    total += piece.size();
  });
  EXPECT_EQ(total, text.size());
  EXPECT_LE(largest, 256u * 1024);
  largest = total = 0;
  ix.fastaRegion(0, 0, 2400000, [&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    total += piece.size();
  });
  EXPECT_EQ(total, 2400000u);
  EXPECT_LE(largest, 256u * 1024);
}

}  // namespace
}  // namespace seqseek::test
