// The reference services: names and regions to numbers, the count, numbers to names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// Drives the three reference services against two small BAM files, one with the references chrA,
// chrB and chrC, and one with none. The suite set-up builds both files and leaves their paths in
// static members, which the test bodies pass to the calls, so no body works before that set-up has
// run. Valid and out-of-range values are tested directly through small helpers. Wrong argument
// counts come from a table of callables that receive the BAM path only when they run, because the
// path is still empty when the table is built.
class ReferenceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    bam_ = makeBam(*dir_, "three", readFile(dataFile("core_three_refs.sam")));
    noRefs_ = makeBam(*dir_, "none", readFile(dataFile("core_no_refs.sam")), false);
  }
  static void TearDownTestSuite() { delete dir_; }

  // Validates the text against the three-reference file and also pins the result's class and 1 by
  // 1 shape. A failed call returns 12345, which no expectation here accepts, so an error cannot
  // pass for the negative number of an unknown name.
  static std::int32_t validated(const std::string& text) {
    Outcome o = callAlignport(1, str("validatereferencestring"), str(bam_), str(text));
    EXPECT_TRUE(o.ok()) << text << ": " << o.identifier;
    if (!o.ok()) return 12345;
    EXPECT_EQ(kvGetClassID(o.out(0)), kvINT32_CLASS);
    EXPECT_EQ(dims(o.out(0)), (std::vector<kvSize>{1, 1}));
    // The shape check above does not stop the function, so at() is used: an empty result throws
    // instead of being read out of bounds.
    return values<std::int32_t>(o.out(0)).at(0);
  }
  // Takes a double so that tests can pass fractions, infinities and NaN unchanged.
  static Outcome nameOf(double number, int outputCount = 1) {
    return callAlignport(outputCount, str("getreferencestring"), str(bam_), num(number));
  }

  static TempDir* dir_;
  static std::string bam_, noRefs_;
};
TempDir* ReferenceTest::dir_ = nullptr;
std::string ReferenceTest::bam_;
std::string ReferenceTest::noRefs_;

// An unknown name is a successful call with a negative number, not an error, and only the sign is
// pinned. Names are case-sensitive, and a region gives the number of its reference, with commas
// allowed in the position.
TEST_F(ReferenceTest, ValidateAnswersTheNumberOfANameOrRegion) {
  EXPECT_EQ(validated("chrA"), 0);
  EXPECT_EQ(validated("chrB"), 1);
  EXPECT_EQ(validated("chrC"), 2);
  EXPECT_EQ(validated("chrA:100-200"), 0);
  EXPECT_EQ(validated("chrC:1,000"), 2);
  EXPECT_LT(validated("chrD"), 0);
  EXPECT_LT(validated("chra"), 0);
  EXPECT_LT(validated(""), 0);
  EXPECT_LT(validated(std::string(255, 'x')), 0);  // the longest text that fits
}

TEST_F(ReferenceTest, ValidateWithoutOutputsStillReadsItsInput) {
  Outcome o = callAlignport(0, str("validatereferencestring"), str(bam_), str("chrB"));
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.out(0), nullptr);
  // A number in place of the text must still be refused, which shows the argument is read even
  // when no result is wanted.
  o = callAlignport(0, str("validatereferencestring"), str(bam_), num(1));
  EXPECT_EQ(o.identifier, "zymbra:alignport:InvalidRefName");
}

TEST_F(ReferenceTest, CountOfReferences) {
  Outcome o = callAlignport(1, str("getnumberofreferences"), str(bam_));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(kvGetClassID(o.out(0)), kvINT32_CLASS);
  EXPECT_EQ(values<std::int32_t>(o.out(0)), std::vector<std::int32_t>{3});
  // A header without references counts as zero and is not an error.
  o = callAlignport(1, str("getnumberofreferences"), str(noRefs_));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(values<std::int32_t>(o.out(0)), std::vector<std::int32_t>{0});
  o = callAlignport(0, str("getnumberofreferences"), str(bam_));
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.out(0), nullptr);
}

// The fractions tell truncation from other conversions: flooring -0.5 would give the invalid -1,
// and rounding 2.9 would give 3, one past the last reference.
TEST_F(ReferenceTest, NameOfANumberTruncatedTowardZero) {
  struct {
    double number;
    const char* name;
  } cases[] = {{0, "chrA"},    {1, "chrB"},      {2, "chrC"},  {2.9, "chrC"},
               {-0.5, "chrA"}, {-0.999, "chrA"}, {1.5, "chrB"}};
  for (const auto& c : cases) {
    Outcome o = nameOf(c.number);
    ASSERT_TRUE(o.ok()) << c.number << ": " << o.identifier;
    EXPECT_EQ(kvGetClassID(o.out(0)), kvCHAR_CLASS);
    // The name is a row of exactly its own length, 1 by 4 for chrA, with no terminator counted.
    EXPECT_EQ(dims(o.out(0)), (std::vector<kvSize>{1, std::string(c.name).size()}));
    EXPECT_EQ(text(o.out(0)), c.name) << c.number;
  }
}

// The valid numbers are 0 to 2, so 3.0 and -1.0 are the nearest whole numbers refused on either
// side. -4294967295 would also wrap to 1, and 2147483648 is one past the largest signed 32-bit
// value. NaN compares false with every bound, so a check that only looks for too small or too
// large would let it through.
TEST_F(ReferenceTest, NumbersOutsideTheReferencesAreInvalid) {
  const double inf = std::numeric_limits<double>::infinity();
  // 2^32 + 1 would wrap to 1 if the truncation were not checked against the 32-bit range.
  for (double number : {3.0, -1.0, -1.5, 3.5, 4294967297.0, -4294967295.0, 2147483648.0, 1e300,
                        std::nan(""), inf, -inf}) {
    Outcome o = nameOf(number);
    EXPECT_EQ(o.identifier, "zymbra:alignport:getreferencestring:InvalidReference") << number;
    EXPECT_EQ(o.message, "getreferencestring: Invalid reference number.");
  }
  // Checked with no output asked for too.
  EXPECT_EQ(nameOf(3, 0).identifier, "zymbra:alignport:getreferencestring:InvalidReference");
  EXPECT_TRUE(nameOf(2, 0).ok());
  // Without references even 0 is out of range.
  Outcome o = callAlignport(1, str("getreferencestring"), str(noRefs_), num(0));
  EXPECT_EQ(o.identifier, "zymbra:alignport:getreferencestring:InvalidReference");
}

// Being a suite of its own, it runs the inherited set-up again and gets its own files.
class ReferenceCountTest : public ReferenceTest,
                           public testing::WithParamInterface<ErrorCase<std::string>> {};

TEST_P(ReferenceCountTest, Raises) { expectRaises(GetParam(), bam_); }

const ErrorCase<std::string> kCountCases[] = {
    {"ValidateNoInput",
     [](const std::string& bam) {
       return callAlignport(1, str("validatereferencestring"), str(bam));
     },
     "zymbra:alignport:validatereferencestring:InvalidNumInputArg",
     "validatereferencestring: Invalid number of input arguments required."},
    {"ValidateTwoInputs",
     [](const std::string& bam) {
       return callAlignport(1, str("validatereferencestring"), str(bam), str("chrA"), str("chrB"));
     },
     "zymbra:alignport:validatereferencestring:InvalidNumInputArg",
     "validatereferencestring: Invalid number of input arguments required."},
    {"ValidateInputCountBeforeOutputCount",
     [](const std::string& bam) {
       // Both counts are wrong here, and the error for the inputs must win.
       return callAlignport(2, str("validatereferencestring"), str(bam));
     },
     "zymbra:alignport:validatereferencestring:InvalidNumInputArg",
     "validatereferencestring: Invalid number of input arguments required."},
    {"ValidateTwoOutputsBeforeTheText",
     [](const std::string& bam) {
       // NaN is not text and would raise InvalidRefName by itself, so this error shows that the
       // output count is checked first.
       return callAlignport(2, str("validatereferencestring"), str(bam), num(std::nan("")));
     },
     "zymbra:alignport:validatereferencestring:InvalidNumOutputArg",
     "validatereferencestring: Too many output arguments."},
    {"ValidateTextNotText",
     [](const std::string& bam) {
       return callAlignport(1, str("validatereferencestring"), str(bam), num(std::nan("")));
     },
     "zymbra:alignport:InvalidRefName", "Invalid reference name."},
    {"ValidateTextOf256Characters",
     [](const std::string& bam) {
       // One character more than the 255 accepted above.
       return callAlignport(1, str("validatereferencestring"), str(bam),
                            str(std::string(256, 'c')));
     },
     "zymbra:alignport:InvalidRefName", "Invalid reference name."},
    {"CountOneInput",
     [](const std::string& bam) {
       return callAlignport(1, str("getnumberofreferences"), str(bam), str("chrA"));
     },
     "zymbra:alignport:getnumberofreferences:InvalidNumInputArg",
     "getnumberofreferences: Invalid number of input arguments required."},
    {"CountTwoOutputs",
     [](const std::string& bam) {
       return callAlignport(2, str("getnumberofreferences"), str(bam));
     },
     "zymbra:alignport:getnumberofreferences:InvalidNumOutputArg",
     "getnumberofreferences: Too many output arguments."},
    {"NameNoInput",
     [](const std::string& bam) { return callAlignport(1, str("getreferencestring"), str(bam)); },
     "zymbra:alignport:getreferencestring:InvalidNumInputArg",
     "getreferencestring: Invalid number of input arguments required."},
    {"NameTwoInputs",
     [](const std::string& bam) {
       // The values are invalid as well, but the count is reported before either is looked at.
       return callAlignport(1, str("getreferencestring"), str(bam), num(std::nan("")),
                            num(std::nan("")));
     },
     "zymbra:alignport:getreferencestring:InvalidNumInputArg",
     "getreferencestring: Invalid number of input arguments required."},
    {"NameTwoOutputsBeforeTheNumber",
     [](const std::string& bam) {
       // NaN alone would give InvalidReference, so the output count must be checked before the
       // number.
       return callAlignport(2, str("getreferencestring"), str(bam), num(std::nan("")));
     },
     "zymbra:alignport:getreferencestring:InvalidNumOutputArg",
     "getreferencestring: Too many output arguments."}};

INSTANTIATE_TEST_SUITE_P(Counts, ReferenceCountTest, testing::ValuesIn(kCountCases), CaseName());

}  // namespace
}  // namespace seqseek::test::alignport
