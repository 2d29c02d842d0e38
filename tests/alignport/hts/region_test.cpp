// Region texts resolved against a header: names, ranges, white space, commas, saturation.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "alignport/hts/bam.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::alignport {
namespace {

using namespace seqseek::hts;

// End that a region without an end of its own resolves to, 536870912. It is neither cut to the
// reference length (chr1 has 1000 bases) nor a cap, since EndSaturates expects INT_MAX.
constexpr int kAll = 1 << 29;

struct RegionCase {
  const char* name;
  const char* text;
  // The tid counts the @SQ lines from 0. Begin is zero-based and end exclusive, so "chr1:100-200"
  // gives 99 and 200. A text that does not resolve expects -1 in all three.
  int tid, begin, end;
};

class LayerRegionTest : public testing::TestWithParam<RegionCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Reference names may hold colons and dashes; the last two look like regions themselves.
    std::string path = dir_->write("h.sam",
                                   "@SQ\tSN:chr1\tLN:1000\n"
                                   "@SQ\tSN:chr2\tLN:500\n"
                                   "@SQ\tSN:weird:1-2\tLN:100\n"
                                   "@SQ\tSN:HLA:01\tLN:50\n");
    file_ = samopen(path.c_str(), "r", nullptr);
    ASSERT_NE(file_, nullptr);
  }
  static void TearDownTestSuite() {
    samclose(file_);
    delete dir_;
  }
  // Static because googletest makes a new fixture object for each case, while the folder and the
  // open header serve the whole suite.
  static TempDir* dir_;
  static samfile_t* file_;
};
TempDir* LayerRegionTest::dir_ = nullptr;
samfile_t* LayerRegionTest::file_ = nullptr;

TEST_P(LayerRegionTest, Parses) {
  const RegionCase& c = GetParam();
  // No case expects 7, so an output that the parser leaves unwritten fails the test, also when the
  // text is refused.
  int tid = 7, begin = 7, end = 7;
  int result = bam_parse_region(file_->header, c.text, &tid, &begin, &end);
  EXPECT_EQ(tid, c.tid);
  EXPECT_EQ(begin, c.begin);
  EXPECT_EQ(end, c.end);
  EXPECT_EQ(result, c.tid >= 0 ? 0 : -1);
}

// A text that is a whole reference name wins over a range: "weird:1-2" is all of tid 2, and
// "weird:1-2:5-6" splits at the last colon. An end below begin is still accepted and passed on as
// it is. Begin saturates at INT_MAX before the step to zero-based, hence INT_MAX - 1. The end
// 4294967396 is 2^32 + 100, so wrapping to 32 bits would show as 100. The case names become test
// names, so they must be unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Texts, LayerRegionTest,
    testing::Values(
        RegionCase{"BareName", "chr1", 0, 0, kAll}, RegionCase{"SecondName", "chr2", 1, 0, kAll},
        RegionCase{"Begin", "chr1:100", 0, 99, kAll},
        RegionCase{"Range", "chr1:100-200", 0, 99, 200},
        RegionCase{"Commas", "chr1:1,000-2,000", 0, 999, 2000},
        RegionCase{"BeginZeroStaysZero", "chr1:0-10", 0, 0, 10},
        RegionCase{"BeginOneIsZero", "chr1:1-10", 0, 0, 10},
        RegionCase{"OpenRangeRunsToTheEnd", "chr1:100-", 0, 99, kAll},
        RegionCase{"NoBegin", "chr1:-50", 0, 0, 50}, RegionCase{"EmptyTail", "chr1:", 0, 0, kAll},
        RegionCase{"EndBelowBegin", "chr1:200-100", 0, 199, 100},
        RegionCase{"WhiteSpaceGoesWithAColon", " chr1 : 1 00 -\t200 ", 0, 99, 200},
        RegionCase{"WhiteSpaceStaysWithoutAColon", " chr1", -1, -1, -1},
        RegionCase{"BeginSaturates", "chr1:99999999999", 0, INT_MAX - 1, kAll},
        RegionCase{"EndSaturates", "chr1:1-4294967396", 0, 0, INT_MAX},
        RegionCase{"NameWithRangeLikeTail", "weird:1-2", 2, 0, kAll},
        RegionCase{"RangeOnNameWithColon", "weird:1-2:5-6", 2, 4, 6},
        RegionCase{"NameWithDigitTail", "HLA:01", 3, 0, kAll},
        RegionCase{"RangeOnNameWithDigitTail", "HLA:01:3", 3, 2, kAll},
        RegionCase{"TailNotARange", "chr1:abc", -1, -1, -1},
        RegionCase{"TwoDashes", "chr1:1-2-3", -1, -1, -1},
        RegionCase{"UnknownName", "chr3", -1, -1, -1},
        RegionCase{"UnknownNameWithRange", "chr3:1-10", -1, -1, -1},
        RegionCase{"Empty", "", -1, -1, -1}, RegionCase{"CaseMatters", "CHR1", -1, -1, -1}),
    [](const testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

TEST(LayerRegionBamTest, ResolvesAgainstABamHeaderAsSamtoolsDoes) {
  TempDir dir;
  std::string bam = makeBam(dir, "a",
                            "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n"
                            "r1\t0\tchr2\t10\t30\t4M\t*\t0\t0\tACGT\t*\n");
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  ASSERT_TRUE(file);
  int tid, begin, end;
  EXPECT_EQ(bam_parse_region(file->header, "chr2:5-20", &tid, &begin, &end), 0);
  EXPECT_EQ(tid, 1);
  EXPECT_EQ(begin, 4);
  EXPECT_EQ(end, 20);
  // The record starts at 10, zero-based 9, and 4M takes it to 13, which lies inside [4, 20).
  EXPECT_EQ(samtoolsView(bam, "chr2:5-20"), "r1\t0\tchr2\t10\t30\t4M\t*\t0\t0\tACGT\t*\n");
}

}  // namespace
}  // namespace seqseek::test::alignport
