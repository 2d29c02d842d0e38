// The four dumps: their console text compared whole, their window and skip rules, their checks.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// reports_blocks.sam: chrA has no records; chrB holds a1 to a6 (ordinals 0 to 5; a2 starts at
// 150 and reaches past 200, a3 to a5 share position 200), chrC holds c1 to c3 (c1 and c2 at
// 300, the position of a6), then u1 and u2 have no reference.
class DumpTest : public ::testing::Test {
 protected:
  // Expected output is built from the same SAM text the BAM is made from, so changing the data
  // file changes both sides of these comparisons. The text is read first because makeBam takes it
  // as input.
  void SetUp() override {
    sam_ = readFile(dataFile("reports_blocks.sam"));
    bam_ = makeBam(dir_, "blocks", sam_);
    std::istringstream in(sam_);
    for (std::string line; std::getline(in, line);) {
      // An empty line has no name; without the skip it would be stored as a record under the empty
      // key.
      if (line.empty()) continue;
      if (line[0] == '@')
        header_ += line + "\n";
      else
        records_[line.substr(0, line.find('\t'))] = line + "\n";
    }
  }

  // The SAM lines of the named records, one after another.
  std::string lines(const std::vector<std::string>& names) {
    // Records come out in the order of the names given, not in file order. at() throws for a name
    // that is not in the data file, so a mistyped name fails the test instead of shortening the
    // expected text.
    std::string out;
    for (const std::string& n : names) out += records_.at(n);
    return out;
  }

  // Supplies the leading arguments shared by the dump calls and asks for zero outputs; callers
  // pass only what follows the file paths.
  template <class... Inputs>
  Outcome dump(const char* service, Inputs... inputs) {
    // This service takes the BAM path alone, while the others also need the index path. Wrapping
    // the name in std::string compares the characters, not the pointers.
    if (std::string(service) == "dumpstartsinfo")
      return callAlignport(0, str(service), str(bam_), std::move(inputs)...);
    return callAlignport(0, str(service), str(bam_), str(baiOf(bam_)), std::move(inputs)...);
  }

  TempDir dir_;
  std::string sam_;
  std::string bam_;
  std::string header_;
  // Keyed by the text before the first tab. Each value ends in the newline that getline removed,
  // so values can be joined directly. A repeated name would keep only its last line.
  std::map<std::string, std::string> records_;
};

// Each start is the number of records before the block: chrB has six, so chrC starts at 6; three
// more put the reads without a reference at 9; two of those make the total 11. chrA has no records
// and gets no line.
TEST_F(DumpTest, StartsInfoPrintsBlocksThenTheTotal) {
  Outcome o = dump("dumpstartsinfo");
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(o.console,
            "chrB start at 0 \n"
            "chrC start at 6 \n"
            "Reads with unknown reference start at 9\n"
            " dumpstartsinfo:\n"
            "Loaded starts for 11 alignments \n");
}

// With only the header in the BAM, neither a reference line nor the unknown-reference line is
// printed; the total still appears, as 0.
TEST_F(DumpTest, StartsInfoOfAFileWithoutRecords) {
  TempDir dir;
  std::string bam = makeBam(dir, "none", header_, false);
  Outcome o = callAlignport(0, str("dumpstartsinfo"), str(bam));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(o.console, " dumpstartsinfo:\nLoaded starts for 0 alignments \n");
}

TEST_F(DumpTest, ByRegionPrintsTheHeaderThenTheRecords) {
  Outcome o = dump("dumpinfobyregion", str("chrB:201-250"));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  // The 1 is the zero-based index of chrB. The region text is one-based and inclusive, the printed
  // bounds are zero-based and half-open: 201 becomes 200 and 250 stays 250.
  EXPECT_EQ(o.console, header_ + " dumpinfobyregion: [ref,beg,end] ->1\t200\t250\n" +
                           lines({"a2", "a3", "a4", "a5"}));
  // Checks the hand-written list of names against samtools, so a mistake in the list cannot agree
  // unnoticed with the same mistake in the dump.
  EXPECT_EQ(lines({"a2", "a3", "a4", "a5"}), samtoolsView(bam_, "chrB:201-250"));
}

// A reference name without a range prints 0 and 536870912 (2^29) as its bounds. Finding no records
// is a success: the heading is printed and nothing follows it.
TEST_F(DumpTest, ByRegionWithoutRecords) {
  Outcome o = dump("dumpinfobyregion", str("chrA"));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(o.console, header_ + " dumpinfobyregion: [ref,beg,end] ->0\t0\t536870912\n");
}

// One window and its outcome. When message is set, check() ignores console and printed and
// requires empty console text, so failing cases leave both empty.
struct WindowCase {
  const char* name;
  std::vector<double> inputs;  // byindex: first, last; inrefbyindex: reference, first, last
  std::string console;         // the heading, then the names of the records printed
  std::vector<std::string> printed;
  const char* message;  // empty: the call succeeds
};

// Holds the check shared by the two index services. They take different numbers of inputs, which
// is why the case stores them as a vector.
class DumpWindowTest : public DumpTest, public ::testing::WithParamInterface<WindowCase> {
 protected:
  void check(const char* service) {
    const WindowCase& c = GetParam();
    // The argument count is known only at run time, so the list is built by hand, in the order
    // service, BAM, index, numbers, and given to call() directly.
    std::vector<ArrayPtr> in;
    in.push_back(str(service));
    in.push_back(str(bam_));
    in.push_back(str(baiOf(bam_)));
    for (double v : c.inputs) in.push_back(num(v));
    Outcome o = call("alignport", 0, std::move(in));
    if (*c.message) {
      // The identifier depends only on the service. A window over two references raises the same
      // InvalidIndices as a bad ordinal, and only the message tells them apart.
      EXPECT_EQ(o.identifier, std::string("zymbra:alignport:") + service + ":InvalidIndices");
      EXPECT_EQ(o.message, c.message);
      // Indices must be rejected before the heading is printed.
      EXPECT_EQ(o.console, "");
      return;
    }
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    EXPECT_EQ(o.console, c.console + lines(c.printed));
  }
};

// Separate empty classes give each service its own parameter list; with one shared class, both
// tests would run on every case.
class DumpByIndexTest : public DumpWindowTest {};
class DumpInRefByIndexTest : public DumpWindowTest {};

TEST_P(DumpByIndexTest, PrintsTheWindow) { check("dumpinfobyindex"); }
TEST_P(DumpInRefByIndexTest, PrintsTheWindow) { check("dumpinfoinrefbyindex"); }

constexpr const char* kInvalid = "dumpinfobyindex: Invalid indices.";
constexpr const char* kInRefInvalid = "dumpinfoinrefbyindex: Invalid indices.";

// Inputs are one-based ordinals over the whole file. The first bracket shows them zero-based, the
// second the zero-based starts of the first and last record: {1, 3} gives [0,2], and starts 100
// and 200 give [99,199]. Ordinals 10 and 11 exist in the file but belong to u1 and u2, so they are
// refused. {6, 7} covers a6 and c1, which lie on different references.
INSTANTIATE_TEST_SUITE_P(
    DumpTest, DumpByIndexTest,
    ::testing::Values(
        // a3 and a4 share a5's position and are passed over; a2 reaches in from the left.
        WindowCase{"OneRecordAfterTwoAtItsPosition",
                   {5, 5},
                   " alignport:dumpinfobyindex chrB\n [4,4] -> [199,199] \n",
                   {"a5"},
                   ""},
        WindowCase{"FromTheFirstRecord",
                   {1, 3},
                   " alignport:dumpinfobyindex chrB\n [0,2] -> [99,199] \n",
                   {"a1", "a2", "a3"},
                   ""},
        WindowCase{"OrdinalsAreTruncated",
                   {4.9, 5.9},
                   " alignport:dumpinfobyindex chrB\n [3,4] -> [199,199] \n",
                   {"a4", "a5"},
                   ""},
        // chrC is the third reference although only one reference change precedes it, and
        // a6 of chrB at the same position is not counted as one to pass over.
        WindowCase{"ReferenceOfTheRecordItself",
                   {7, 8},
                   " alignport:dumpinfobyindex chrC\n [6,7] -> [299,299] \n",
                   {"c1", "c2"},
                   ""},
        WindowCase{"LastMappedRecord",
                   {9, 9},
                   " alignport:dumpinfobyindex chrC\n [8,8] -> [399,399] \n",
                   {"c3"},
                   ""},
        WindowCase{"FirstAboveLast", {3, 2}, "", {}, kInvalid},
        WindowCase{"FirstBelowOne", {0, 2}, "", {}, kInvalid},
        WindowCase{"LastOnePastTheEnd", {11, 12}, "", {}, kInvalid},
        WindowCase{"NotANumber", {std::nan(""), 2}, "", {}, kInvalid},
        WindowCase{"RecordsWithoutAReference", {10, 11}, "", {}, kInvalid},
        WindowCase{"SpansTwoReferences",
                   {6, 7},
                   "",
                   {},
                   "dumpinfobyindex: Indices span multiple references."}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    DumpTest, DumpInRefByIndexTest,
    ::testing::Values(WindowCase{"OneRecordAfterTwoAtItsPosition",
                                 {1, 5, 5},
                                 " alignport:dumpinfoinrefbyindex chrB\n [4,4] -> [199,199] \n",
                                 {"a5"},
                                 ""},
                      WindowCase{"WholeReference",
                                 {1, 1, 6},
                                 " alignport:dumpinfoinrefbyindex chrB\n [0,5] -> [99,299] \n",
                                 {"a1", "a2", "a3", "a4", "a5", "a6"},
                                 ""},
                      WindowCase{"OrdinalsCountWithinTheReference",
                                 {2.5, 1, 2},
                                 " alignport:dumpinfoinrefbyindex chrC\n [0,1] -> [299,299] \n",
                                 {"c1", "c2"},
                                 ""},
                      WindowCase{"SecondAtAPosition",
                                 {2, 2, 3},
                                 " alignport:dumpinfoinrefbyindex chrC\n [1,2] -> [299,399] \n",
                                 {"c2", "c3"},
                                 ""},
                      WindowCase{"ReferenceWithoutRecords", {0, 1, 1}, "", {}, kInRefInvalid},
                      WindowCase{"ReferencePastTheLast", {3, 1, 1}, "", {}, kInRefInvalid},
                      WindowCase{"NegativeReference", {-1, 1, 1}, "", {}, kInRefInvalid},
                      WindowCase{"FirstAboveLast", {1, 3, 2}, "", {}, kInRefInvalid},
                      WindowCase{"LastOnePastTheEnd", {2, 3, 4}, "", {}, kInRefInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

class DumpCheckTest : public DumpTest,
                      public ::testing::WithParamInterface<ErrorCase<std::string>> {};

// The context is the BAM path. No case may print anything before it raises.
TEST_P(DumpCheckTest, RaisesInOrder) { EXPECT_EQ(expectRaises(GetParam(), bam_).console, ""); }

// Several cases hold two faults at once, and the expected identifier then fixes which check runs
// first. Correcting the second fault in such a case would lose the test of the order.
const ErrorCase<std::string> kCheckCases[] = {
    {"StartsOneInput",
     [](const std::string& bam) {
       // Both the extra input and the requested output are wrong; the input count must be
       // reported.
       return callAlignport(1, str("dumpstartsinfo"), str(bam), num(1));
     },
     "zymbra:alignport:dumpstartsinfo:InvalidNumInputArg",
     "dumpstartsinfo: Invalid number of input arguments required."},
    {"StartsOneOutput",
     [](const std::string& bam) { return callAlignport(1, str("dumpstartsinfo"), str(bam)); },
     "zymbra:alignport:dumpstartsinfo:InvalidNumOutputArg",
     "dumpstartsinfo: Too many output arguments."},
    {"RegionNoInput",
     [](const std::string& bam) {
       return callAlignport(1, str("dumpinfobyregion"), str(bam), str(baiOf(bam)));
     },
     "zymbra:alignport:dumpinfobyregion:InvalidNumInputArg",
     "dumpinfobyregion: Invalid number of input arguments required."},
    {"RegionOneOutput",
     [](const std::string& bam) {
       // The number in the region's place is also invalid, yet the output count is reported before
       // the region is looked at.
       return callAlignport(1, str("dumpinfobyregion"), str(bam), str(baiOf(bam)), num(1));
     },
     "zymbra:alignport:dumpinfobyregion:InvalidNumOutputArg",
     "dumpinfobyregion: Too many output arguments."},
    {"RegionNotText",
     [](const std::string& bam) {
       // With no output requested, the same inputs reach the text check. Its identifier does not
       // contain the service name.
       return callAlignport(0, str("dumpinfobyregion"), str(bam), str(baiOf(bam)), num(1));
     },
     "zymbra:alignport:InvalidRefName", "Invalid reference name."},
    {"IndexOneInput",
     [](const std::string& bam) {
       return callAlignport(1, str("dumpinfobyindex"), str(bam), str(baiOf(bam)), num(1));
     },
     "zymbra:alignport:dumpinfobyindex:InvalidNumInputArg",
     "dumpinfobyindex: Invalid number of input arguments required."},
    {"IndexOneOutput",
     [](const std::string& bam) {
       // Ordinals 1 and 1 form a valid window, so the output count is the only fault.
       return callAlignport(1, str("dumpinfobyindex"), str(bam), str(baiOf(bam)), num(1), num(1));
     },
     "zymbra:alignport:dumpinfobyindex:InvalidNumOutputArg",
     "dumpinfobyindex: Too many output arguments."},
    {"InRefTwoInputs",
     [](const std::string& bam) {
       return callAlignport(1, str("dumpinfoinrefbyindex"), str(bam), str(baiOf(bam)), num(1),
                            num(1));
     },
     "zymbra:alignport:dumpinfoinrefbyindex:InvalidNumInputArg",
     "dumpinfoinrefbyindex: Invalid number of input arguments required."},
    {"InRefOneOutput",
     [](const std::string& bam) {
       return callAlignport(1, str("dumpinfoinrefbyindex"), str(bam), str(baiOf(bam)), num(1),
                            num(1), num(1));
     },
     "zymbra:alignport:dumpinfoinrefbyindex:InvalidNumOutputArg",
     "dumpinfoinrefbyindex: Too many output arguments."}};

INSTANTIATE_TEST_SUITE_P(DumpTest, DumpCheckTest, ::testing::ValuesIn(kCheckCases), CaseName());

TEST_F(DumpTest, ByRegionRegionErrors) {
  Outcome o = dump("dumpinfobyregion", str("chrZ:1-100"));
  EXPECT_EQ(o.identifier, "zymbra:alignport:InvalidRegion");
  EXPECT_EQ(o.message, "Invalid region.");
  // This name is not in the header either, but the error differs from the one for chrZ: the length
  // is rejected before the region is resolved.
  o = dump("dumpinfobyregion", str(std::string(256, 'c')));
  EXPECT_EQ(o.identifier, "zymbra:alignport:InvalidRefName");
  EXPECT_EQ(o.console, "");
}

// r2 starts at 2^31 - 1, so the window's end lies one past what 32 bits hold.
TEST(DumpLargestPosition, WindowUpToTheLargestPosition) {
  TempDir dir;
  const LargestPositionBam f = largestPositionBam(dir);
  Outcome o = callAlignport(0, str("dumpinfobyindex"), str(f.bam), str(f.bai), num(1), num(2));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  // The first bracket holds ordinals 1 and 2 made zero-based. The largest start must print as a
  // positive number, and both records must follow, r2 included.
  EXPECT_EQ(o.console,
            " alignport:dumpinfobyindex big\n [0,1] -> [99,2147483647] \n" + f.r1 + f.r2);
}

}  // namespace
}  // namespace seqseek::test::alignport
