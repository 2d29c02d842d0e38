// Length for FASTA (every line up to the next entry's offset) and FASTQ (the line after the
// header), with lines of any length.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

using V = std::vector<std::uint64_t>;

// FASTA lengths for the entries of the file at input starting at offsets (the last offset
// bounds the last entry).
V fastaLengthsOf(const std::string& input, const V& offsets, bool wide) {
  TempDir dir;
  SweepCall c;
  c.indexer = "fasta";
  c.feature = "Length";
  c.input = input;
  c.index = dir.write("out.idx", "");
  c.offsets = offsets;
  c.entries = static_cast<std::uint32_t>(offsets.size() - 1);
  c.wide = wide;
  Outcome o = sweep(c);
  EXPECT_TRUE(o.ok()) << o.message;
  V values;
  for (auto v : columnValues<std::uint32_t>(c.index)) values.push_back(v);
  EXPECT_EQ(fileSize(c.index), 4 * c.entries);
  return values;
}

V fastaLengths(const std::string& text, const V& offsets, bool wide = false) {
  TempDir dir;
  return fastaLengthsOf(dir.write("in.fa", text), offsets, wide);
}

V fastqLengths(const std::string& text, const V& offsets, bool wide = false) {
  TempDir dir;
  SweepCall c;
  c.indexer = "fastq";
  c.feature = "Length";
  c.input = dir.write("in.fq", text);
  c.index = dir.write("out.idx", "");
  c.offsets = offsets;
  c.entries = static_cast<std::uint32_t>(offsets.size());
  c.wide = wide;
  Outcome o = sweep(c);
  EXPECT_TRUE(o.ok()) << o.message;
  V values;
  for (auto v : columnValues<std::uint16_t>(c.index)) values.push_back(v);
  EXPECT_EQ(fileSize(c.index), 2 * c.entries);
  return values;
}

// Entry starts, then the file length as the closing bound.
V withEnd(V starts, std::uint64_t end) {
  starts.push_back(end);
  return starts;
}

template <class Offset>
class TraitsweepLength : public ::testing::Test {
 protected:
  static constexpr bool kWide = sizeof(Offset) == 8;
};
using Widths = ::testing::Types<std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(TraitsweepLength, Widths);

TYPED_TEST(TraitsweepLength, FastaEntries) {
  const std::string fa =
      ">a one\nACGT\n\nGG\n"     // an empty line adds nothing
      ">b\r\nAC GT\r\nN\tN\r\n"  // CR, blanks and tabs are not counted
      ">c\n\n"                   // no sequence
      ">d\nTTTTT";               // no newline at the end
  const V starts = markedLines(fa, '>');
  EXPECT_EQ(fastaLengths(fa, withEnd(starts, fa.size()), this->kWide), (V{6, 6, 0, 5}));
  // A closing bound past the end of the file gives the same.
  EXPECT_EQ(fastaLengths(fa, withEnd(starts, fa.size() + 999), this->kWide), (V{6, 6, 0, 5}));
  // Skipping entry b counts its header and lines into a ('>' included).
  const V skip{starts[0], starts[2], starts[3], fa.size()};
  EXPECT_EQ(fastaLengths(fa, skip, this->kWide), (V{6 + 2 + 6, 0, 5}));
  // Each entry is bounded by the next offset of the list, whatever it is: d by a's start
  // (behind it, so nothing counts) and b by its own start.
  const V shuffled{starts[3], starts[0], starts[1], starts[1]};
  EXPECT_EQ(fastaLengths(fa, shuffled, this->kWide), (V{0, 6, 0}));
}

TYPED_TEST(TraitsweepLength, FastaOffsetAtOrPastTheEnd) {
  const std::string fa = ">a\nACGT\n";
  EXPECT_EQ(fastaLengths(fa, {fa.size(), fa.size()}, this->kWide), (V{0}));
  EXPECT_EQ(fastaLengths(fa, {fa.size() + 5, fa.size() + 10, 0, fa.size()}, this->kWide),
            (V{0, 0, 4}));
}

TYPED_TEST(TraitsweepLength, FastqEntries) {
  const std::string fq =
      "@r1\nACGT N\r\n+\nIIIII\n"  // value 5
      "@r2\n\n+\n\n"               // an empty sequence line
      "@r3\nGATTACA\n+\nIIIIIII\n"
      "@r4";  // no line after the header
  const V starts{0, fq.find("@r2"), fq.find("@r3"), fq.find("@r4")};
  EXPECT_EQ(fastqLengths(fq, starts, this->kWide), (V{5, 0, 7, 0}));
  EXPECT_EQ(fastqLengths(fq + "\n", starts, this->kWide), (V{5, 0, 7, 0}));
  EXPECT_EQ(fastqLengths(fq, {fq.size(), fq.size() + 100, starts[2]}, this->kWide), (V{0, 0, 7}));
}

TEST(TraitsweepLength, LongLinesAreReadWhole) {
  const std::string header(70000, 'h');
  // FASTA: a long header is skipped whole; a long sequence line is counted whole.
  const std::string fa = ">" + header + "\n" + std::string(200000, 'A') + "\nCC\n>b\nG\n";
  EXPECT_EQ(fastaLengths(fa, withEnd(markedLines(fa, '>'), fa.size())), (V{200002, 1}));
  // Blanks all along a long line: more of them than a byte counter holds.
  std::string spaced = ">s\n";
  for (int k = 0; k < 20000; ++k) spaced += k % 7 ? "A\t " : "\r\n";
  EXPECT_EQ(fastaLengths(spaced, {0, spaced.size()}), (V{20000 - 20000 / 7 - 1}));
  // FASTQ: the column is 2 bytes wide, so longer lines saturate at 65,535.
  for (std::size_t n :
       {std::size_t{65534}, std::size_t{65535}, std::size_t{65536}, std::size_t{70000}}) {
    const std::string fq = "@" + header + "\n" + std::string(n, 'C') + "\n+\n" +
                           std::string(n, 'I') + "\n@s\nAC\n+\nII\n";
    const V values = fastqLengths(fq, {0, fq.find("\n@s") + 1});
    EXPECT_EQ(values, (V{std::min<std::uint64_t>(n, 65535), 2})) << n;
  }
}

TEST(TraitsweepLength, BoundIsTestedAtEachLineStart) {
  // A bound not past the end of the header stops at once; a line that starts before the bound
  // counts whole.
  const std::string fa = ">a\nACGT\nAC\n";
  EXPECT_EQ(fastaLengths(fa, {0, 2}), (V{0}));
  EXPECT_EQ(fastaLengths(fa, {0, 8}), (V{4}));
  EXPECT_EQ(fastaLengths(fa, {0, 9}), (V{6}));
}

// An entry that starts just before 4 GiB in a sparse file and runs past it. Wide bounds are
// compared with the whole position; a narrow bound with its low 32 bits, which start again from
// 0 at the 4 GiB mark: the largest narrow bound keeps every line on both sides of the mark, and
// the next entry's narrow offset (its low bits) lies behind the entry's start, so nothing counts.
TEST(TraitsweepLength, SparseEntryAcrossFourGiB) {
  constexpr std::uint64_t kStart = (std::uint64_t{1} << 32) - 10;
  const std::string entries = ">a\nACGTACGT\nGGGG\n>b\nTT\n";  // ACGTACGT ends past the mark
  const std::uint64_t b = kStart + entries.find(">b");
  const std::uint64_t end = kStart + entries.size();
  TempDir dir;
  const std::string path = dir.file("sparse.fa");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const ssize_t written = ::pwrite(fd, entries.data(), entries.size(), static_cast<off_t>(kStart));
  ::close(fd);
  ASSERT_EQ(written, static_cast<ssize_t>(entries.size()));
  struct Case {
    const char* name;
    bool wide;
    V offsets;
    V lengths;
  };
  const Case cases[] = {
      {"WideBounds", true, {kStart, b, end}, {12, 2}},
      {"LargestNarrowBound", false, {kStart, 0xFFFF'FFFFu}, {8 + 4 + 2 + 2}},
      {"NarrowNextEntry", false, {kStart, b & 0xFFFF'FFFFu}, {0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fastaLengthsOf(path, c.offsets, c.wide), c.lengths) << c.name;
}

}  // namespace
}  // namespace seqseek::test
