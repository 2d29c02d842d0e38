// getfeatureinrefbyindex and getfeaturesinrefbyindex: checks in order, the region and skip
// count derived from the wanted ordinals W and the start list S, stops, and the round trip
// from getstartsinref.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// S = 10, 20, 20, 20, 35, 49, 59, 69 (0-based starts); "a10" reaches from 10 past 20.
constexpr const char* kRepeatedStarts = R"(@HD	VN:1.6	SO:coordinate
@SQ	SN:chr1	LN:1000
@SQ	SN:chr2	LN:1000
a10	0	chr1	11	60	20M	*	0	0	AAAAAAAAAAAAAAAAAAAA	*
b20	0	chr1	21	60	5M	*	0	0	CCCCC	*
c20	16	chr1	21	60	5M	*	0	0	GGGGG	*
d20	0	chr1	21	60	5M	*	0	0	TTTTT	*
e35	0	chr1	36	60	5M	*	0	0	ACGTA	*
f49	0	chr1	50	60	5M	*	0	0	ACGTA	*
g59	0	chr1	60	60	5M	*	0	0	ACGTA	*
h69	0	chr1	70	60	5M	*	0	0	ACGTA	*
)";
// Each value is the POS of the record in the same place above, less one, so the two must be
// changed together. Wanted ordinals count from 1 in this list: ordinal 3 is the middle one of the
// three 20s, which is record c20.
const std::vector<std::int32_t> kStarts = {10, 20, 20, 20, 35, 49, 59, 69};

// Turns a cell column into plain strings. A cell without an element becomes "", which is how the
// tests recognise a row that was never filled; a cell that holds an empty text would look the
// same.
std::vector<std::string> names(const kvArray* cellColumn) {
  std::vector<std::string> out;
  for (kvSize i = 0; i < kvGetNumberOfElements(cellColumn); ++i) {
    const kvArray* element = kvGetCell(cellColumn, i);
    out.push_back(element ? text(element) : "");
  }
  return out;
}

// Signed 32-bit is the usual class for ordinals and starts here; the tests that pass unsigned or
// double columns build them directly.
ArrayPtr ordinals(const std::vector<std::int32_t>& w) { return column<std::int32_t>(w); }
ArrayPtr starts() { return column<std::int32_t>(kStarts); }

class ByOrdinalTest : public ::testing::Test {
 protected:
  // Every test writes its own BAM into its own temporary folder, so no test depends on files left
  // by another.
  void SetUp() override { bam_ = makeBam(dir_, "repeated", kRepeatedStarts); }

  // getfeatureinrefbyindex of "Header" for W on chr1.
  Outcome headerOf(const std::vector<std::int32_t>& w) {
    // Reference numbers count from 0 in header order, so 0 is chr1. The whole start list is passed
    // each time; only the wanted ordinals differ between calls.
    return callAlignport(1, str("getfeatureinrefbyindex"), str(bam_), str(baiOf(bam_)),
                         str("Header"), num(0), ordinals(w), starts());
  }

  TempDir dir_;
  std::string bam_;
};

// Start 20 first occurs at ordinal 2, so ordinal 3 means passing over one record with that start,
// b20. The read a10 also overlaps the region but starts before it, so it must not count towards
// that skip. Counting it would return b20 instead of c20.
TEST_F(ByOrdinalTest, RepeatedStartsSkipTheEarlierOnesAndReadOnlyTheRegion) {
  Outcome o = headerOf({3});
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(names(o.out(0)), std::vector<std::string>{"c20"});
  // The region [20, 21) delivers a10 (which starts before it), b20, c20 and d20: four polls.
  {
    // Four polls never reach a stop set for the fifth, so this call succeeds. Reading all eight
    // records of chr1 would reach it, which is what makes the setting a test of the region. The
    // inner block ends this setting before the next one is made.
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", "5");
    EXPECT_TRUE(headerOf({3}).ok());
  }
  // One poll fewer is allowed now, so the stop falls on the last record of the region. Together
  // the two settings pin the number of polls to exactly four.
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "4");
  o = headerOf({3});
  EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  EXPECT_EQ(o.message, "Operation terminated by user.");
}

// Checks the shape of the result as well as its content: there is one row for each wanted ordinal,
// and rows that are not filled stay in place as empty cells.
TEST_F(ByOrdinalTest, WantedOrdinalsFillRowsInOrderUntilOneIsNotIncreasing) {
  struct Case {
    std::vector<std::int32_t> w;
    std::vector<std::string> rows;
  };
  // In {2, 5, 3, 7} the 3 does not rise above the 5 before it, so its row stays empty, and so does
  // the row of 7 although 7 is larger than 5. A repeat counts as not increasing, as {5, 5} shows.
  // With {6, 1} even the first row stays empty.
  const Case cases[] = {
      {{1}, {"a10"}},           {{2, 3, 4}, {"b20", "c20", "d20"}},
      {{4, 8}, {"d20", "h69"}}, {{2, 5, 3, 7}, {"b20", "e35", "", ""}},
      {{5, 5}, {"e35", ""}},    {{6, 1}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.w));
    Outcome o = headerOf(c.w);
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    EXPECT_EQ(names(o.out(0)), c.rows);
  }
}

TEST_F(ByOrdinalTest, UnfilledNumericRowsStayZeroAndUnsignedOrdinalsAreAccepted) {
  Outcome o =
      callAlignport(2, str("getfeaturesinrefbyindex"), str(bam_), str(baiOf(bam_)),
                    cellOfStrings({"Position", "Flag"}), num(0), column<std::uint32_t>({5, 5}),
                    column<std::uint32_t>({10, 20, 20, 20, 35, 49, 59, 69}));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  // Ordinal 5 is e35, whose start 35 is reported as the 1-based position 36. The repeated 5 leaves
  // the second row at 0, a value no mapped 1-based position has.
  EXPECT_EQ(values<std::uint32_t>(o.out(0)), (std::vector<std::uint32_t>{36, 0}));
  // The FLAG of e35 is itself 0, so here a filled row and an unfilled one read the same; the
  // Position column above tells them apart.
  EXPECT_EQ(values<std::uint16_t>(o.out(1)), (std::vector<std::uint16_t>{0, 0}));
  o = callAlignport(2, str("getfeaturesinrefbyindex"), str(bam_), str(baiOf(bam_)),
                    cellOfStrings({"Flag", "Sequence"}), num(0), ordinals({3, 4}), starts());
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  // Outputs follow the order of the requested names, each in the class of its own feature: Flag is
  // a numeric column and Sequence a cell column.
  EXPECT_EQ(kvGetClassID(o.out(0)), kvUINT16_CLASS);
  EXPECT_EQ(kvGetClassID(o.out(1)), kvCELL_CLASS);
  // Ordinals 3 and 4 are c20 and d20. c20 has FLAG 16, the reverse strand bit, and its sequence
  // comes back as the SAM line has it.
  EXPECT_EQ(values<std::uint16_t>(o.out(0)), (std::vector<std::uint16_t>{16, 0}));
  EXPECT_EQ(names(o.out(1)), (std::vector<std::string>{"GGGGG", "TTTTT"}));
}

TEST_F(ByOrdinalTest, NoOutputChecksTheInputsAndFetchesNothing) {
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "1");  // a fetch would see the stop at its first record
  Outcome o = callAlignport(0, str("getfeatureinrefbyindex"), str(bam_), str(baiOf(bam_)),
                            str("Position"), num(0), ordinals({2}), starts());
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  // With no output requested the call succeeds and any output slot that exists must be null.
  for (const ArrayPtr& out : o.outputs) EXPECT_EQ(out, nullptr);
  // Ordinal 9 is one past the eight starts. It is still refused with no output requested, so
  // leaving out the outputs does not leave out the input checks.
  o = callAlignport(0, str("getfeatureinrefbyindex"), str(bam_), str(baiOf(bam_)), str("Position"),
                    num(0), ordinals({9}), starts());
  EXPECT_EQ(o.message, "getfeatureinrefbyindex: Index out of range.");
}

TEST_F(ByOrdinalTest, StopDuringTheFetchOfEitherService) {
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "2");
  for (const char* service : {"getfeatureinrefbyindex", "getfeaturesinrefbyindex"}) {
    SCOPED_TRACE(service);
    // The single service takes its feature as a text and the plural one as a cell of texts;
    // everything else in the call is the same for both.
    ArrayPtr feature = std::string(service) == "getfeatureinrefbyindex"
                           ? str("Position")
                           : cellOfStrings({"Position"});
    // Ordinals 1 and 8 are the first and last start, so the region between them holds all eight
    // records and the stop at the second poll comes in the middle of the fetch.
    Outcome o = callAlignport(1, str(service), str(bam_), str(baiOf(bam_)), std::move(feature),
                              num(0), ordinals({1, 8}), starts());
    EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
    EXPECT_EQ(o.message, "Operation terminated by user.");
  }
}

// Inputs after the service name, the BAM and the BAI paths.
using Inputs = std::function<std::vector<ArrayPtr>()>;

// Moves the inputs in one at a time, because a braced initializer list would copy its elements.
// The order is the one both services expect: feature or features, reference number, wanted
// ordinals, start list.
std::vector<ArrayPtr> list4(ArrayPtr a, ArrayPtr b, ArrayPtr c, ArrayPtr d) {
  std::vector<ArrayPtr> v;
  v.push_back(std::move(a));
  v.push_back(std::move(b));
  v.push_back(std::move(c));
  v.push_back(std::move(d));
  return v;
}

// The first element is a valid feature name, so only the class of the second can cause the error.
ArrayPtr cellWithNumber() {
  std::vector<ArrayPtr> elements;
  elements.push_back(str("Flag"));
  elements.push_back(num(1));
  return cell(std::move(elements));
}

// A case's call: the service on the fixture's BAM and BAI, then its own inputs.
std::function<Outcome(const std::string&)> on(const char* service, int outputCount, Inputs own) {
  // Returns a function that builds its arrays when the case runs, not when the table of cases is
  // set up. The factory makes fresh arrays on each run, since the call takes them over by move.
  // Capturing by copy keeps the factory alive after this function returns; the service name is
  // kept as a bare pointer, which suits the string literals passed here.
  return [=](const std::string& bam) {
    std::vector<ArrayPtr> all = inputs(str(service), str(bam), str(baiOf(bam)));
    for (ArrayPtr& input : own()) all.push_back(std::move(input));
    return call("alignport", outputCount, std::move(all));
  };
}

// Too long to be taken as a feature name: the cases that use it expect the invalid feature type
// error, not the unknown one that a short wrong name gives.
const std::string kLongName(256, 'F');

// Names starting with One call getfeatureinrefbyindex, those starting with Many
// getfeaturesinrefbyindex. Cases with Before in their name carry two or more wrong inputs at once,
// and the error expected is that of the earlier check. For example, OneTwoOutputsBeforeFeature
// asks for two outputs and the feature "Nope", and expects the output count error. Correcting the
// second input of such a case would leave it passing without testing the order.
const ErrorCase<std::string> kErrorCases[] = {
    {"OneThreeInputs",
     on("getfeatureinrefbyindex", 1,
        [] {
          // Starts from a valid set of inputs and drops the start list, so the number of inputs is
          // the only thing wrong.
          auto v = list4(str("Flag"), num(0), ordinals({1}), starts());
          v.pop_back();
          return v;
        }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidNumInputArg",
     "getfeatureinrefbyindex: Invalid number of input arguments required."},
    {"OneFiveInputs",
     on("getfeatureinrefbyindex", 1,
        [] {
          // All four regular inputs are valid; only the surplus fifth one can be refused.
          auto v = list4(str("Flag"), num(0), ordinals({1}), starts());
          v.push_back(num(0));
          return v;
        }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidNumInputArg",
     "getfeatureinrefbyindex: Invalid number of input arguments required."},
    {"OneTwoOutputsBeforeFeature",
     on("getfeatureinrefbyindex", 2,
        [] { return list4(str("Nope"), num(0), ordinals({1}), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidNumOutputArg",
     "getfeatureinrefbyindex: Too many output arguments."},
    {"OneFeatureNotText",
     on("getfeatureinrefbyindex", 1, [] { return list4(num(1), num(0), ordinals({1}), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidFeatureType",
     "getfeatureinrefbyindex:Invalid feature type."},
    {"OneFeatureTooLong",
     on("getfeatureinrefbyindex", 1,
        [] { return list4(str(kLongName), num(0), ordinals({1}), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidFeatureType",
     "getfeatureinrefbyindex:Invalid feature type."},
    {"OneFeatureCaseDiffersBeforeReference",
     on("getfeatureinrefbyindex", 1,
        [] { return list4(str("position"), num(7), ordinals({1}), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:UnknownFeatureType",
     "getfeatureinrefbyindex:Unknown feature type."},
    {"OneReferenceNegativeBeforeIndex",
     on("getfeatureinrefbyindex", 1,
        [] { return list4(str("Flag"), num(-1), ordinals({}), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidReference",
     "getfeatureinrefbyindex: Invalid reference number."},
    {"OneReferenceCount",
     on("getfeatureinrefbyindex", 1,
        [] { return list4(str("Flag"), num(2), ordinals({1}), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidReference",
     "getfeatureinrefbyindex: Invalid reference number."},
    {"OneReferenceNaN",
     on("getfeatureinrefbyindex", 1,
        [] { return list4(str("Flag"), num(std::nan("")), ordinals({1}), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidReference",
     "getfeatureinrefbyindex: Invalid reference number."},
    {"OneEmptyIndexBeforeClassCheck",
     on("getfeatureinrefbyindex", 1,
        [] { return list4(str("Flag"), num(0), ordinals({}), empty()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
     "getfeatureinrefbyindex: Index should not be empty."},
    {"OneOrdinalZero",
     on("getfeatureinrefbyindex", 1,
        [] { return list4(str("Flag"), num(0), ordinals({0}), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
     "getfeatureinrefbyindex: Index out of range."},
    {"OneOrdinalNegative",
     on("getfeatureinrefbyindex", 1,
        [] {
          // The first ordinal is valid, so this fails only if the ordinals after the first are
          // checked too.
          return list4(str("Flag"), num(0), ordinals({2, -1}), starts());
        }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
     "getfeatureinrefbyindex: Index out of range."},
    {"OneOrdinalPastStartList",
     on("getfeatureinrefbyindex", 1,
        [] {
          // The start list has eight entries, so 9 is the smallest ordinal past its end.
          return list4(str("Flag"), num(0), ordinals({1, 9}), starts());
        }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
     "getfeatureinrefbyindex: Index out of range."},
    {"OneOrdinalsAsDoubles",
     on("getfeatureinrefbyindex", 1, [] { return list4(str("Flag"), num(0), num(1), starts()); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
     "getfeatureinrefbyindex: Index out of range."},
    {"OneStartsAsDoubles",
     on("getfeatureinrefbyindex", 1,
        [] { return list4(str("Flag"), num(0), ordinals({1}), column<double>({10})); }),
     "zymbra:alignport:getfeatureinrefbyindex:InvalidIndexing",
     "getfeatureinrefbyindex: Index out of range."},
    {"ManyThreeInputs",
     on("getfeaturesinrefbyindex", 1,
        [] {
          // The feature is given as a cell, the form this service needs, so that the missing input
          // is the only error.
          auto v = list4(cellOfStrings({"Flag"}), num(0), ordinals({1}), starts());
          v.pop_back();
          return v;
        }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidNumInputArg",
     "getfeaturesinrefbyindex: Invalid number of input arguments required."},
    {"ManyNamesNotACell",
     on("getfeaturesinrefbyindex", 1,
        [] { return list4(str("Flag"), num(0), ordinals({1}), starts()); }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidFeatureType",
     "getfeaturesinrefbyindex:Features must be given in a cell string."},
    {"ManyElementNotTextBeforeUnknownName",
     on("getfeaturesinrefbyindex", 2,
        [] {
          // The unknown name comes first in the cell and the number second, yet the number decides
          // the error: the class of the second element is checked before the first name is looked
          // up.
          std::vector<ArrayPtr> elements;
          elements.push_back(str("Nope"));
          elements.push_back(num(1));
          return list4(cell(std::move(elements)), num(0), ordinals({1}), starts());
        }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidFeatureType",
     "getfeaturesinrefbyindex:Features must be given in a cell string."},
    {"ManyElementNotText",
     on("getfeaturesinrefbyindex", 2,
        [] { return list4(cellWithNumber(), num(0), ordinals({1}), starts()); }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidFeatureType",
     "getfeaturesinrefbyindex:Features must be given in a cell string."},
    {"ManyElementTooLong",
     on("getfeaturesinrefbyindex", 2,
        [] {
          // An overlong name shares its identifier with an element that is not text, but the
          // message differs, so both parts of the expectation matter here.
          return list4(cellOfStrings({"Flag", kLongName}), num(0), ordinals({1}), starts());
        }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidFeatureType",
     "getfeaturesinrefbyindex:Invalid feature type."},
    {"ManyUnknownName",
     on("getfeaturesinrefbyindex", 2,
        [] {
          // "Cigar" is a text of ordinary length, so it passes the class and length checks and
          // fails only when the name is looked up.
          return list4(cellOfStrings({"Flag", "Cigar"}), num(0), ordinals({1}), starts());
        }),
     "zymbra:alignport:getfeaturesinrefbyindex:UnknownFeatureType",
     "getfeaturesinrefbyindex:Unknown feature type."},
    {"ManyDuplicatedBeforeOutputCount",
     on("getfeaturesinrefbyindex", 5,
        [] {
          // Three names against five outputs would also fail the output count check; the repeated
          // "Flag" has to be reported first.
          return list4(cellOfStrings({"Flag", "Sequence", "Flag"}), num(0), ordinals({1}),
                       starts());
        }),
     "zymbra:alignport:getfeaturesinrefbyindex:DuplicatedFeatureType",
     "getfeaturesinrefbyindex:Duplicated feature type."},
    {"ManyOutputCountBeforeReference",
     on("getfeaturesinrefbyindex", 1,
        [] {
          // Three things are wrong: one output for two names, a reference number beyond the two in
          // the header, and no ordinals. The output count is checked before the other two.
          return list4(cellOfStrings({"Flag", "Sequence"}), num(9), ordinals({}), starts());
        }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidNumOutputArg",
     "getfeaturesinrefbyindex: Invalid number of output arguments required, number of outpur "
     "arguments must be the same as the number of elements in {feat}."},
    {"ManyReferenceBeforeIndex",
     on("getfeaturesinrefbyindex", 1,
        [] { return list4(cellOfStrings({"Flag"}), num(2.5), ordinals({}), starts()); }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidReference",
     "getfeaturesinrefbyindex: Invalid reference number."},
    {"ManyEmptyIndexNamesTheOtherService",
     on("getfeaturesinrefbyindex", 1,
        [] { return list4(cellOfStrings({"Flag"}), num(1), ordinals({}), starts()); }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidIndexing",
     "getfeatureinrefbyindex: Index should not be empty."},
    {"ManyOrdinalPastStartList",
     on("getfeaturesinrefbyindex", 1,
        [] {
          // The limit comes from the start list that is passed, not from the BAM: chr1 has eight
          // records, but this list has two entries, so ordinal 3 is out of range.
          return list4(cellOfStrings({"Flag"}), num(0), ordinals({3}), ordinals({1, 2}));
        }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidIndexing",
     "getfeaturesinrefbyindex: Index out of range."},
    {"ManyEmptyStartList",
     on("getfeaturesinrefbyindex", 1,
        [] { return list4(cellOfStrings({"Flag"}), num(0), ordinals({1}), ordinals({})); }),
     "zymbra:alignport:getfeaturesinrefbyindex:InvalidIndexing",
     "getfeaturesinrefbyindex: Index out of range."},
};

// The parameter is a case whose call takes a BAM path, because the file does not exist until the
// test body has written it.
class ByOrdinalErrorTest : public ::testing::TestWithParam<ErrorCase<std::string>> {};

TEST_P(ByOrdinalErrorTest, RaisesInCheckOrder) {
  TempDir dir;
  // Each case gets a valid BAM and index, so the error can only come from the inputs the case
  // supplies.
  expectRaises(GetParam(), makeBam(dir, "repeated", kRepeatedStarts));
}

INSTANTIATE_TEST_SUITE_P(Cases, ByOrdinalErrorTest, ::testing::ValuesIn(kErrorCases), CaseName());

// Random ordinals over a reference with many records per start: the ordinals of getstartsinref
// fed back return the same positions, and the records that samtools lists at those places.
TEST(ByOrdinalRoundTripTest, StartsFedBackReturnTheSamePositionsAndRecords) {
  // A fixed seed gives the same records and the same ordinals on each run, so a failure can be
  // repeated.
  std::mt19937 random(11);
  std::ostringstream sam;
  sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n";
  // The position only stays or grows, which keeps the records in the coordinate order that the
  // header declares. A third of 600 records advance by 199.5 on average, so the last start is
  // expected near 39,900, well within the reference length of 100,000.
  std::uint32_t pos = 1;
  for (int i = 0; i < 600; ++i) {
    if (random() % 3 == 0) pos += random() % 400;  // about two records per start
    sam << "r" << i << "\t0\tchr1\t" << pos << "\t60\t" << 20 + random() % 300
        << "M\t*\t0\t0\t*\t*\n";
  }
  TempDir dir;
  const std::string bam = makeBam(dir, "many", sam.str());
  Outcome starts = callAlignport(1, str("getstartsinref"), str(bam), str(baiOf(bam)), num(0));
  ASSERT_TRUE(starts.ok()) << starts.identifier << " " << starts.message;
  const std::vector<std::uint32_t> oneBased = values<std::uint32_t>(starts.out(0));
  // One start for each record, repeats included; without that, an ordinal could not be matched to
  // a record by its place in the list.
  ASSERT_EQ(oneBased.size(), 600u);
  std::vector<std::int32_t> s;
  // The service that lists starts counts positions from 1, while the start list of the by-index
  // services counts from 0.
  for (std::uint32_t start : oneBased) s.push_back(static_cast<std::int32_t>(start) - 1);

  // The chance of picking an ordinal falls from 1 in 2 to 1 in 21 over the trials, so the
  // selections go from about 300 ordinals down to about 29, with ever wider gaps to skip.
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<std::int32_t> w;
    // Walking upwards makes the ordinals strictly increasing, so every row is expected to be
    // filled.
    for (int k = 1; k <= 600; ++k)
      if (random() % (trial + 2) == 0) w.push_back(k);
    // An empty selection is an input error, so one ordinal from 1 to 600 stands in for it.
    if (w.empty()) w.push_back(1 + random() % 600);
    Outcome o = callAlignport(2, str("getfeaturesinrefbyindex"), str(bam), str(baiOf(bam)),
                              cellOfStrings({"Header", "Position"}), num(0), ordinals(w),
                              column<std::int32_t>(s));
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    const std::vector<std::uint32_t> positions = values<std::uint32_t>(o.out(1));
    const std::vector<std::string> headers = names(o.out(0));
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Ordinals count from 1 and vector indexes from 0, hence the subtraction.
      ASSERT_EQ(positions[i], oneBased[w[i] - 1]) << "ordinal " << w[i];
      // Records that share a start have equal positions, so only the header shows that the right
      // one of them was returned. Names were numbered from 0, so ordinal 1 is r0.
      ASSERT_EQ(headers[i], "r" + std::to_string(w[i] - 1)) << "ordinal " << w[i];
    }
  }
}

// r2 starts at 2^31 - 1, so the region's end lies one past what 32 bits hold; the BAI cannot
// index r2, so the region starts at r1.
TEST(ByOrdinalLargestPositionTest, AStartAtTheLargestPositionIsFound) {
  TempDir dir;
  const LargestPositionBam f = largestPositionBam(dir);
  Outcome o =
      callAlignport(1, str("getfeatureinrefbyindex"), str(f.bam), str(f.bai), str("Position"),
                    num(0), ordinals({1, 2}), column<std::int32_t>({99, 2147483647}));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  // Positions are the starts plus one: 99 gives 100, and 2147483647 gives 2147483648, which fits
  // only because the column is unsigned.
  EXPECT_EQ(values<std::uint32_t>(o.out(0)), (std::vector<std::uint32_t>{100, 2147483648u}));
}

}  // namespace
}  // namespace seqseek::test::alignport
