// The feature indexer's memory whatever the length of a line: a field of 2 GiB or 256 MiB (a
// hole in a sparse file, read as NUL bytes) and a long real CIGAR cost no more than a few
// blocks, with the same values as a short field would give; /dev/zero as input, one endless
// line, ends at a stop.
// Each call runs in a child process, whose growth of peak resident memory is measured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/hardening/hardening.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

constexpr long kLimitKiB = 64 * 1024;
constexpr std::uint64_t kTwoGiB = std::uint64_t{2} << 30;
constexpr std::uint64_t kQuarterGiB = std::uint64_t{256} << 20;  // cheaper, still 4 x the limit

const std::string kShortLine = "s\t99\tchr1\t7\t3\t4M\t=\t9\t0\tACGT\tIIII\n";

struct LongField {
  const char* name;
  const char* feature;
  // Writes the input; returns the offsets of its lines.
  std::function<std::vector<std::uint64_t>(const TempDir&, std::string& input)> build;
  std::vector<std::uint32_t> values;  // the column, read at the feature's width
};

const LongField kCases[] = {
    {"QnameOfTwoGiBForMateIndex",
     "MateIndex",
     [](const TempDir& d, std::string& input) {
       const std::string tail = "\t99\tchr1\t5\t60\t4M\t=\t1\t0\tACGT\tIIII\n";
       input = hardening::sparseFile(d, "in.sam", "", kTwoGiB, tail + kShortLine);
       return std::vector<std::uint64_t>{0, kTwoGiB + tail.size()};
     },
     {0, 0}},
    {"RnameOf256MiBForReference",
     "Reference",
     [](const TempDir& d, std::string& input) {
       const std::string tail = "\t5\t60\t4M\t=\t1\t0\tACGT\tIIII\n";
       input = hardening::sparseFile(d, "in.sam", "r\t0\t", kQuarterGiB, tail + kShortLine);
       return std::vector<std::uint64_t>{0, 4 + kQuarterGiB + tail.size()};
     },
     {1, 2}},
    {"QnameOf256MiBForPosition",
     "Position",
     [](const TempDir& d, std::string& input) {
       input = hardening::sparseFile(d, "in.sam", "", kQuarterGiB,
                                     "\t99\tchr1\t5\t60\t4M\t=\t1\t0\tACGT\tIIII\n");
       return std::vector<std::uint64_t>{0};
     },
     {5}},
    // A real CIGAR of 96 MiB, walked as it streams: 48 Mi operations of one base.
    {"CigarOf96MiBForEndPosition",
     "EndPosition",
     [](const TempDir& d, std::string& input) {
       std::string cigar;
       cigar.reserve(std::size_t{96} << 20);
       while (cigar.size() < (std::size_t{96} << 20)) cigar += "1M";
       input = d.write("in.sam", "r\t0\tchr1\t10\t60\t" + cigar + "\t*\t0\t0\t*\t*\n");
       return std::vector<std::uint64_t>{0};
     },
     {10 + (48u << 20) - 1}},
};

void PrintTo(const LongField& c, std::ostream* os) { *os << c.name; }

class TraitsweepLongField : public testing::TestWithParam<LongField> {};

TEST_P(TraitsweepLongField, BoundedMemoryAndTheShortFieldsValue) {
  const LongField& c = GetParam();
  TempDir dir;
  SweepCall call;
  call.feature = c.feature;
  call.wide = true;
  call.offsets = c.build(dir, call.input);
  call.entries = static_cast<std::uint32_t>(call.offsets.size());
  call.index = dir.write("out.idx", "");
  const hardening::MemoryOutcome o = hardening::runMeasuringMemory([&] { return sweep(call); });
  ASSERT_GE(o.growthKiB, 0) << "the call did not end";
  EXPECT_EQ(o.identifier, "");
  EXPECT_LT(o.growthKiB, kLimitKiB);
  const std::string bytes = readFile(call.index);
  const std::size_t width = bytes.size() / c.values.size();
  std::vector<std::uint32_t> values;
  if (width == 1)
    for (auto v : columnValues<std::uint8_t>(call.index)) values.push_back(v);
  if (width == 4) values = columnValues<std::uint32_t>(call.index);
  EXPECT_EQ(values, c.values);
}

INSTANTIATE_TEST_SUITE_P(Features, TraitsweepLongField, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// /dev/zero is one line without end: each feature reads it in bounded memory until a stop,
// polled once per block read, ends the call with the index file as it was.
struct EndlessCase {
  const char* name;
  const char* indexer;
  const char* feature;
};

const EndlessCase kEndless[] = {
    {"SamFlag", "sam", "Flag"},           {"SamMateIndex", "sam", "MateIndex"},
    {"SamReference", "sam", "Reference"}, {"FastaLength", "fasta", "Length"},
    {"FastqLength", "fastq", "Length"},
};

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class TraitsweepEndlessLine : public testing::TestWithParam<EndlessCase> {};

TEST_P(TraitsweepEndlessLine, StopsInsideTheLine) {
  if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
  const EndlessCase& c = GetParam();
  TempDir dir;
  SweepCall call;
  call.indexer = c.indexer;
  call.feature = c.feature;
  call.input = "/dev/zero";
  call.index = dir.write("out.idx", "before");
  call.offsets = {0, 0};
  call.entries = 1;
  ScopedEnv stopAt("ZUL_INTERRUPT_AFTER", "40");  // the entry's poll, then 39 blocks in
  const hardening::MemoryOutcome o = hardening::runMeasuringMemory([&] { return sweep(call); });
  ASSERT_GE(o.growthKiB, 0) << "the call did not end";
  EXPECT_EQ(o.identifier, "zymbra:traitsweep:IterruptedByUser");
  EXPECT_LT(o.growthKiB, kLimitKiB);
  EXPECT_EQ(readFile(call.index), "before");
}

INSTANTIATE_TEST_SUITE_P(Features, TraitsweepEndlessLine, testing::ValuesIn(kEndless),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
