// The appended column: its layout at the end of the index file, two calls one after the other,
// and the restore after a stop, a failed write or a failed read.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

// n SAM lines, line k at POS k + 1 and MAPQ k % 256; pairs (k, k + 1) share a name and are
// properly paired, so MateIndex has values to write.
std::string samLines(std::size_t n) {
  std::string sam = "@HD\tVN:1.6\n";
  for (std::size_t k = 0; k < n; ++k) {
    sam += "p" + std::to_string(k / 2) + "\t" + (k % 2 ? "147" : "99") + "\tchr1\t" +
           std::to_string(k + 1) + "\t" + std::to_string(k % 256) + "\t4M\t=\t1\t0\tACGT\tIIII\n";
  }
  return sam;
}

struct Files {
  TempDir dir;
  SweepCall call;
  std::string before;
  Files(const std::string& text, const std::string& indexBytes, const std::string& feature) {
    call.feature = feature;
    call.input = dir.write("in.sam", text);
    call.index = dir.write("out.idx", indexBytes);
    call.offsets = lineStarts(text);
    call.entries = static_cast<std::uint32_t>(call.offsets.size());
    before = indexBytes;
  }
};

TEST(TraitsweepColumn, PositionAfterA100ByteFile) {
  Files f(samLines(3), std::string(100, 'x'), "Position");
  ASSERT_TRUE(sweep(f.call).ok());
  const std::string after = readFile(f.call.index);
  EXPECT_EQ(after, f.before + std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12));
}

TEST(TraitsweepColumn, EachFeatureWidth) {
  const struct {
    const char* feature;
    std::uint64_t width;
  } widths[] = {{"Flag", 2},      {"Position", 4},    {"MappingQuality", 1}, {"MatePosition", 4},
                {"MateIndex", 4}, {"QueryLength", 2}, {"EndPosition", 4},    {"Reference", 1}};
  for (const auto& w : widths) {
    Files f(samLines(3), std::string(100, 'x'), w.feature);
    ASSERT_TRUE(sweep(f.call).ok()) << w.feature;
    EXPECT_EQ(fileSize(f.call.index), 100 + 3 * w.width) << w.feature;
  }
}

TEST(TraitsweepColumn, EmptyIndexFileAndTwoCallsInARow) {
  Files f(samLines(3), "", "Flag");
  ASSERT_TRUE(sweep(f.call).ok());
  EXPECT_EQ(readFile(f.call.index), std::string("\x63\0\x93\0\x63\0", 6));
  f.call.feature = "MappingQuality";
  ASSERT_TRUE(sweep(f.call).ok());
  EXPECT_EQ(readFile(f.call.index), std::string("\x63\0\x93\0\x63\0\0\1\2", 9));
}

TEST(TraitsweepColumn, ColumnLargerThanTheWriteBuffer) {
  Files f(samLines(40000), "idx", "Position");
  ASSERT_TRUE(sweep(f.call).ok());
  const auto values = columnValues<std::uint32_t>(f.call.index, 3);
  ASSERT_EQ(values.size(), 40000u);
  for (std::uint32_t k = 0; k < values.size(); ++k) ASSERT_EQ(values[k], k + 1);
}

// A stop before the first entry or in the middle leaves the file byte for byte as before,
// also when part of the column had already been written out.
TEST(TraitsweepColumn, StopRestoresTheIndex) {
  const std::string sam = samLines(30000);
  for (const char* feature : {"Position", "MateIndex", "Reference", "EndPosition"}) {
    for (const char* after : {"1", "2", "15", "25001", "30000"}) {
      Files f(sam, "header bytes\n", feature);
      ScopedEnv stop("ZUL_INTERRUPT_AFTER", after);
      Outcome o = sweep(f.call);
      EXPECT_EQ(o.identifier, "zymbra:traitsweep:IterruptedByUser") << feature << after;
      EXPECT_EQ(o.message, "Operation terminated by user.");
      EXPECT_EQ(readFile(f.call.index), f.before) << feature << " stop at poll " << after;
    }
  }
}

TEST(TraitsweepColumn, OnePollPerEntry) {
  Files f(samLines(4), "", "Flag");
  {
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", "5");
    EXPECT_TRUE(sweep(f.call).ok());  // four entries: four polls, the fifth never comes
  }
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "4");
  EXPECT_EQ(sweep(f.call).identifier, "zymbra:traitsweep:IterruptedByUser");
  EXPECT_EQ(fileSize(f.call.index), 8u);
}

TEST(TraitsweepColumn, StopInAFastaCall) {
  const std::string fa = ">a\nAC\n>b\nGGG\n>c\nT\n";
  TempDir dir;
  SweepCall c;
  c.indexer = "fasta";
  c.feature = "Length";
  c.input = dir.write("in.fa", fa);
  c.index = dir.write("out.idx", "before");
  c.offsets = markedLines(fa, '>');
  c.offsets.push_back(fa.size());
  c.entries = 3;
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "3");
  EXPECT_EQ(sweep(c).identifier, "zymbra:traitsweep:IterruptedByUser");
  EXPECT_EQ(readFile(c.index), "before");
}

// A write that fails after part of the column reached the file (the file size limit, with its
// signal ignored, makes write fail with EFBIG): the part written is cut off again.
TEST(TraitsweepColumn, FailedWriteRestoresTheIndex) {
  Files f(samLines(40000), std::string(1000, 'i'), "Position");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1000 + 70000;  // room for one 64 KiB flush, not for the whole column
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Outcome o = sweep(f.call);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(o.identifier, "zymbra:traitsweep:CannotWriteIdxFile");
  EXPECT_EQ(o.message, "Could not write output index file.");
  EXPECT_EQ(readFile(f.call.index), f.before);
}

TEST(TraitsweepColumn, UnreadableInputIsReportedNotZeroFilled) {
  Files f(samLines(2), "keep", "Position");
  f.call.input = f.dir.path();  // a folder opens, but cannot be read
  Outcome o = sweep(f.call);
  EXPECT_EQ(o.identifier, "zymbra:traitsweep:CannotReadInFile");
  EXPECT_EQ(o.message, "Could not read input file.");
  EXPECT_EQ(readFile(f.call.index), "keep");
}

}  // namespace
}  // namespace seqseek::test
