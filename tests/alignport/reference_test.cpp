// The reference services: names and regions to numbers, the count, numbers to names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

class ReferenceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    bam_ = makeBam(*dir_, "three", readFile(dataFile("core_three_refs.sam")));
    noRefs_ = makeBam(*dir_, "none", readFile(dataFile("core_no_refs.sam")), false);
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::int32_t validated(const std::string& text) {
    Outcome o = callAlignport(1, str("validatereferencestring"), str(bam_), str(text));
    EXPECT_TRUE(o.ok()) << text << ": " << o.identifier;
    if (!o.ok()) return 12345;
    EXPECT_EQ(kvGetClassID(o.out(0)), kvINT32_CLASS);
    EXPECT_EQ(dims(o.out(0)), (std::vector<kvSize>{1, 1}));
    return values<std::int32_t>(o.out(0)).at(0);
  }
  static Outcome nameOf(double number, int outputCount = 1) {
    return callAlignport(outputCount, str("getreferencestring"), str(bam_), num(number));
  }

  static TempDir* dir_;
  static std::string bam_, noRefs_;
};
TempDir* ReferenceTest::dir_ = nullptr;
std::string ReferenceTest::bam_;
std::string ReferenceTest::noRefs_;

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
  o = callAlignport(0, str("validatereferencestring"), str(bam_), num(1));
  EXPECT_EQ(o.identifier, "zymbra:alignport:InvalidRefName");
}

TEST_F(ReferenceTest, CountOfReferences) {
  Outcome o = callAlignport(1, str("getnumberofreferences"), str(bam_));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(kvGetClassID(o.out(0)), kvINT32_CLASS);
  EXPECT_EQ(values<std::int32_t>(o.out(0)), std::vector<std::int32_t>{3});
  o = callAlignport(1, str("getnumberofreferences"), str(noRefs_));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(values<std::int32_t>(o.out(0)), std::vector<std::int32_t>{0});
  o = callAlignport(0, str("getnumberofreferences"), str(bam_));
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(o.out(0), nullptr);
}

TEST_F(ReferenceTest, NameOfANumberTruncatedTowardZero) {
  struct {
    double number;
    const char* name;
  } cases[] = {{0, "chrA"}, {1, "chrB"}, {2, "chrC"}, {2.9, "chrC"}, {-0.5, "chrA"},
               {-0.999, "chrA"}, {1.5, "chrB"}};
  for (const auto& c : cases) {
    Outcome o = nameOf(c.number);
    ASSERT_TRUE(o.ok()) << c.number << ": " << o.identifier;
    EXPECT_EQ(kvGetClassID(o.out(0)), kvCHAR_CLASS);
    EXPECT_EQ(dims(o.out(0)), (std::vector<kvSize>{1, std::string(c.name).size()}));
    EXPECT_EQ(text(o.out(0)), c.name) << c.number;
  }
}

TEST_F(ReferenceTest, NumbersOutsideTheReferencesAreInvalid) {
  const double inf = std::numeric_limits<double>::infinity();
  // 2^32 + 1 would wrap to 1 if the truncation were not checked against the 32-bit range.
  for (double number : {3.0, -1.0, -1.5, 3.5, 4294967297.0, -4294967295.0, 2147483648.0,
                        1e300, std::nan(""), inf, -inf}) {
    Outcome o = nameOf(number);
    EXPECT_EQ(o.identifier, "zymbra:alignport:getreferencestring:InvalidReference") << number;
    EXPECT_EQ(o.message, "getreferencestring: Invalid reference number.");
  }
  // Checked with no output asked for too.
  EXPECT_EQ(nameOf(3, 0).identifier, "zymbra:alignport:getreferencestring:InvalidReference");
  EXPECT_TRUE(nameOf(2, 0).ok());
  Outcome o = callAlignport(1, str("getreferencestring"), str(noRefs_), num(0));
  EXPECT_EQ(o.identifier, "zymbra:alignport:getreferencestring:InvalidReference");
}

struct CountCase {
  const char* name;
  int outputCount;
  std::vector<std::string> inputs;  // after the service name and the BAM path; "#" is a number
  const char* identifier;
  const char* message;
};

class ReferenceCountTest : public ReferenceTest, public testing::WithParamInterface<CountCase> {};

TEST_P(ReferenceCountTest, Raises) {
  const CountCase& c = GetParam();
  std::vector<ArrayPtr> inputs;
  inputs.push_back(str(c.inputs.at(0)));
  inputs.push_back(str(bam_));
  for (std::size_t i = 1; i < c.inputs.size(); ++i)
    inputs.push_back(c.inputs[i] == "#" ? num(std::nan("")) : str(c.inputs[i]));
  Outcome o = call("alignport", c.outputCount, std::move(inputs));
  EXPECT_EQ(o.identifier, c.identifier);
  EXPECT_EQ(o.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ReferenceCountTest,
    testing::Values(
        CountCase{"ValidateNoInput", 1, {"validatereferencestring"},
                  "zymbra:alignport:validatereferencestring:InvalidNumInputArg",
                  "validatereferencestring: Invalid number of input arguments required."},
        CountCase{"ValidateTwoInputs", 1, {"validatereferencestring", "chrA", "chrB"},
                  "zymbra:alignport:validatereferencestring:InvalidNumInputArg",
                  "validatereferencestring: Invalid number of input arguments required."},
        CountCase{"ValidateInputCountBeforeOutputCount", 2, {"validatereferencestring"},
                  "zymbra:alignport:validatereferencestring:InvalidNumInputArg",
                  "validatereferencestring: Invalid number of input arguments required."},
        CountCase{"ValidateTwoOutputsBeforeTheText", 2, {"validatereferencestring", "#"},
                  "zymbra:alignport:validatereferencestring:InvalidNumOutputArg",
                  "validatereferencestring: Too many output arguments."},
        CountCase{"ValidateTextNotText", 1, {"validatereferencestring", "#"},
                  "zymbra:alignport:InvalidRefName", "Invalid reference name."},
        CountCase{"ValidateTextOf256Characters",
                  1,
                  {"validatereferencestring", std::string(256, 'c')},
                  "zymbra:alignport:InvalidRefName",
                  "Invalid reference name."},
        CountCase{"CountOneInput", 1, {"getnumberofreferences", "chrA"},
                  "zymbra:alignport:getnumberofreferences:InvalidNumInputArg",
                  "getnumberofreferences: Invalid number of input arguments required."},
        CountCase{"CountTwoOutputs", 2, {"getnumberofreferences"},
                  "zymbra:alignport:getnumberofreferences:InvalidNumOutputArg",
                  "getnumberofreferences: Too many output arguments."},
        CountCase{"NameNoInput", 1, {"getreferencestring"},
                  "zymbra:alignport:getreferencestring:InvalidNumInputArg",
                  "getreferencestring: Invalid number of input arguments required."},
        CountCase{"NameTwoInputs", 1, {"getreferencestring", "#", "#"},
                  "zymbra:alignport:getreferencestring:InvalidNumInputArg",
                  "getreferencestring: Invalid number of input arguments required."},
        CountCase{"NameTwoOutputsBeforeTheNumber", 2, {"getreferencestring", "#"},
                  "zymbra:alignport:getreferencestring:InvalidNumOutputArg",
                  "getreferencestring: Too many output arguments."}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

}  // namespace
}  // namespace seqseek::test::alignport
