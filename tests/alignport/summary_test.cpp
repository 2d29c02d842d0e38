// "baminfo" and "saminfo": the sorted flag, the per-reference counts, the names, the checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// Ends in a line feed so that records can be appended directly. In the counts from baminfo, chr0
// falls in slot 1, chr1 in slot 2 and chr2 in slot 3.
constexpr const char* kHeader3 =
    "@HD\tVN:1.6\n@SQ\tSN:chr0\tLN:1000\n@SQ\tSN:chr1\tLN:1000\n"
    "@SQ\tSN:chr2\tLN:1000\n";

// One SAM data line: name, flag, reference ("*" for none), 1-based position.
std::string rec(const std::string& name, int flag, const std::string& ref, int pos) {
  // Mapping quality and CIGAR follow the reference, not the flag, so a caller that passes "*" must
  // also pass flag 4 to get a consistent unmapped record. 4M matches the four bases of ACGT.
  const bool mapped = ref != "*";
  return name + "\t" + std::to_string(flag) + "\t" + ref + "\t" + std::to_string(pos) + "\t" +
         (mapped ? "30\t4M" : "0\t*") + "\t*\t0\t0\tACGT\tIIII\n";
}

std::string lines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) text += r;
  return text;
}

// Output 0: a logical scalar.
bool flagOf(const Outcome& o) {
  // The class is checked first because the value is then read as raw bytes, one per logical
  // element. at(0) throws on an empty array, so a missing value cannot pass for false.
  EXPECT_EQ(kvGetClassID(o.out(0)), kvLOGICAL_CLASS);
  return values<std::uint8_t>(o.out(0)).at(0) != 0;
}

// ---- baminfo ----

TEST(SummaryTest, BaminfoOfAFileWithoutRecords) {
  TempDir dir;
  std::string bam = makeBam(dir, "none", kHeader3, false);
  Outcome o = callAlignport(2, str("baminfo"), str(bam));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_TRUE(flagOf(o));
  EXPECT_EQ(kvGetClassID(o.out(1)), kvDOUBLE_CLASS);
  // With no records there is not even a slot 0: the counts are 0 by 1. saminfo differs, as it
  // returns one slot holding 0 for an empty file.
  EXPECT_EQ(dims(o.out(1)), (std::vector<kvSize>{0, 1}));
}

TEST(SummaryTest, BaminfoCountsSlotsUpToTheLastReferenceWithRecords) {
  TempDir dir;
  std::string bam = makeBam(
      dir, "gaps",
      kHeader3 + lines({rec("a", 0, "chr0", 5), rec("b", 0, "chr2", 1), rec("c", 0, "chr2", 9)}),
      false);
  Outcome o = callAlignport(2, str("baminfo"), str(bam));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_TRUE(flagOf(o));
  EXPECT_EQ(dims(o.out(1)), (std::vector<kvSize>{4, 1}));
  // Slot 0 comes before the first reference and stays 0 because each record here has one. chr1 has
  // no records but keeps its 0 so that chr2 stays in slot 3. Had chr2 been empty as well, the
  // array would have ended at slot 1.
  EXPECT_EQ(values<double>(o.out(1)), (std::vector<double>{0, 1, 0, 2}));
}

TEST(SummaryTest, BaminfoAlwaysCreatesTheFlag) {
  TempDir dir;
  std::string bam = makeBam(dir, "one", kHeader3 + rec("a", 0, "chr1", 5), false);
  Outcome o = callAlignport(0, str("baminfo"), str(bam));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  // The flag must exist even though no output was requested. This is an ASSERT because flagOf goes
  // on to read the array.
  ASSERT_NE(o.out(0), nullptr);
  EXPECT_TRUE(flagOf(o));
}

// The two expectations differ because the services define order differently. baminfo wants
// references in header order, while saminfo accepts the reference blocks in any order as long as
// none is split and positions do not decrease inside a block.
struct OrderCase {
  const char* name;
  std::vector<std::string> records;
  bool bamSorted;
  bool samSorted;
};

// Both services see the same records: a BAM made of them, and the SAM text itself.
class SummaryOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SummaryOrderTest, SortedFlagAndFullCounts) {
  const OrderCase& c = GetParam();
  TempDir dir;
  std::string text = kHeader3 + lines(c.records);
  std::string bam = makeBam(dir, "order", text, false);
  Outcome b = callAlignport(2, str("baminfo"), str(bam));
  ASSERT_TRUE(b.ok()) << b.identifier << " " << b.message;
  EXPECT_EQ(flagOf(b), c.bamSorted);
  // The slots are summed, not compared one by one, because their number varies with the last
  // reference used. The sum also takes in records without a reference.
  double total = 0;
  for (double v : values<double>(b.out(1))) total += v;
  EXPECT_EQ(total, c.records.size()) << "every record is counted even when unsorted";

  // Relies on makeBam leaving its input text beside the BAM as order.sam.
  Outcome s = callAlignport(2, str("saminfo"), str(dir.file("order.sam")));
  ASSERT_TRUE(s.ok()) << s.identifier << " " << s.message;
  EXPECT_EQ(flagOf(s), c.samSorted);
}

// ReferenceGoesBack and ReferenceBlockAgain differ only in the first record. chr1, chr1, chr0
// keeps each block whole, so saminfo calls it sorted; chr0, chr1, chr0 opens chr0 twice, so
// neither service does. Equal positions count as sorted: the Sorted case has two records at
// chr0:5. Records without a reference must come last for both services, even though "*" would
// otherwise be just another block to saminfo.
INSTANTIATE_TEST_SUITE_P(
    SummaryTest, SummaryOrderTest,
    ::testing::Values(
        OrderCase{"Sorted",
                  {rec("a", 0, "chr0", 5), rec("b", 0, "chr0", 5), rec("c", 0, "chr1", 1)},
                  true,
                  true},
        OrderCase{"ReferenceGoesBack",
                  {rec("a", 0, "chr1", 5), rec("b", 0, "chr1", 7), rec("c", 0, "chr0", 9)},
                  false,
                  true},
        OrderCase{"ReferenceBlockAgain",
                  {rec("a", 0, "chr0", 5), rec("b", 0, "chr1", 7), rec("c", 0, "chr0", 9)},
                  false,
                  false},
        OrderCase{"PositionGoesBack",
                  {rec("a", 0, "chr0", 5), rec("b", 0, "chr0", 9), rec("c", 0, "chr0", 7)},
                  false,
                  false},
        OrderCase{"SecondRecordBeforeFirst",
                  {rec("a", 0, "chr0", 100), rec("b", 0, "chr0", 50)},
                  false,
                  false},
        OrderCase{"SecondBlockGoesBack",
                  {rec("a", 0, "chr0", 5), rec("b", 0, "chr1", 100), rec("c", 0, "chr1", 50)},
                  false,
                  false},
        OrderCase{
            "UnmappedThenMapped", {rec("u", 4, "*", 0), rec("a", 0, "chr0", 5)}, false, false},
        OrderCase{"UnmappedAtTheEnd",
                  {rec("a", 0, "chr0", 5), rec("u", 4, "*", 0), rec("v", 4, "*", 0)},
                  true,
                  true},
        OrderCase{"UnmappedOnly", {rec("u", 4, "*", 0), rec("v", 4, "*", 0)}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With only the flag wanted, reading stops at the first record out of order (the second record
// for baminfo, the third for saminfo, which allows any order of blocks): a stop requested at
// the fourth poll is never seen. With the counts wanted, the whole file is read.
TEST(SummaryTest, FlagAloneStopsAtTheFirstRecordOutOfOrder) {
  TempDir dir;
  // baminfo stops at b, where chr0 follows chr1. To saminfo that is only a new block, and it stops
  // at c, where chr1 opens again. Record d gives the full read its fourth poll.
  std::string text = kHeader3 + lines({rec("a", 0, "chr1", 5), rec("b", 0, "chr0", 5),
                                       rec("c", 0, "chr1", 6), rec("d", 0, "chr1", 7)});
  std::string bam = makeBam(dir, "early", text, false);
  // The setting stays in force for all four calls below, so the expectations rely on the poll
  // count starting afresh with each call.
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "4");
  for (const char* service : {"baminfo", "saminfo"}) {
    const std::string path = std::string(service) == "baminfo" ? bam : dir.file("early.sam");
    Outcome one = callAlignport(1, str(service), str(path));
    ASSERT_TRUE(one.ok()) << service << ": " << one.identifier;
    EXPECT_FALSE(flagOf(one));
    Outcome two = callAlignport(2, str(service), str(path));
    EXPECT_EQ(two.identifier, "zymbra:alignport:IterruptedByUser") << service;
    EXPECT_EQ(two.message, "Operation terminated by user.");
  }
}

TEST(SummaryTest, BaminfoReportsATruncatedFile) {
  TempDir dir;
  std::string text = kHeader3;
  // One reference with rising positions, so nothing but the cut can make the call fail.
  for (int i = 0; i < 400; ++i) text += rec("read", 0, "chr0", i + 1);
  std::string bam = makeBam(dir, "cut", text, false);
  // A BGZF file ends with a 28-byte end marker, so removing 40 bytes also takes 12 bytes off the
  // data block before it. The damage therefore reaches the records and is not just a missing
  // marker.
  ASSERT_EQ(run("truncate -s -40 " + shellQuote(bam)), 0);
  Outcome o = callAlignport(2, str("baminfo"), str(bam));
  EXPECT_EQ(o.identifier, "zymbra:alignport:CorruptedBAMFile");
  EXPECT_EQ(o.message, "BAM file is corrupted.");
}

// ---- saminfo ----

TEST(SummaryTest, SaminfoOfAnEmptyFile) {
  TempDir dir;
  Outcome o = callAlignport(3, str("saminfo"), str(dir.write("empty.sam", "")));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_TRUE(flagOf(o));
  // Slot 0, named "*", is present even when no line was read.
  EXPECT_EQ(values<double>(o.out(1)), std::vector<double>{0});
  ASSERT_EQ(dims(o.out(2)), (std::vector<kvSize>{1, 1}));
  EXPECT_EQ(text(kvGetCell(o.out(2), 0)), "*");
}

TEST(SummaryTest, SaminfoSlotsFollowFirstOccurrenceNotTheHeader) {
  TempDir dir;
  // The header lists A before B, but the records meet B first, so B takes slot 1 with 2 records
  // and A slot 2 with 1. The unmapped record goes to slot 0. The blank line after the header must
  // be passed over without being counted.
  std::string sam = dir.write("ba.sam", "@SQ\tSN:A\tLN:100\n@SQ\tSN:B\tLN:100\n\n" +
                                            lines({rec("x", 0, "B", 10), rec("y", 0, "B", 20),
                                                   rec("z", 0, "A", 5), rec("u", 4, "*", 0)}));
  Outcome o = callAlignport(3, str("saminfo"), str(sam));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_TRUE(flagOf(o));
  EXPECT_EQ(values<double>(o.out(1)), (std::vector<double>{1, 2, 1}));
  ASSERT_EQ(kvGetNumberOfElements(o.out(2)), 3u);
  EXPECT_EQ(text(kvGetCell(o.out(2), 0)), "*");
  EXPECT_EQ(text(kvGetCell(o.out(2), 1)), "B");
  EXPECT_EQ(text(kvGetCell(o.out(2), 2)), "A");
}

// The counts are compared only when the call succeeds, so the failing cases leave them empty.
struct SamTextCase {
  const char* name;
  std::string text;
  const char* identifier;  // empty: the call succeeds
  std::vector<double> counts;
};

class SaminfoTextTest : public ::testing::TestWithParam<SamTextCase> {};

TEST_P(SaminfoTextTest, HeaderPassAndLineParsing) {
  const SamTextCase& c = GetParam();
  TempDir dir;
  Outcome o = callAlignport(2, str("saminfo"), str(dir.write("t.sam", c.text)));
  // One comparison serves both outcomes, since a successful call leaves the identifier empty.
  EXPECT_EQ(o.identifier, c.identifier);
  if (*c.identifier) {
    EXPECT_EQ(o.message, "SAM file is corrupted.");
    return;
  }
  EXPECT_EQ(values<double>(o.out(1)), c.counts);
}

// The length rule applies to the header lines and the first data line: "abc" straight after the
// header raises, but the same "abc" after a record is skipped. A line whose flag or position is
// not an integer is dropped whole and its reference takes no slot, so with FlagNotAnInteger the 1
// belongs to B and A never appears. The literal with the zero byte is built with an explicit
// length of 10, because the plain conversion to std::string would stop at that byte.
INSTANTIATE_TEST_SUITE_P(
    SummaryTest, SaminfoTextTest,
    ::testing::Values(
        // "@" and a two-letter tag with LF is 4 characters; with CRLF it is 5.
        SamTextCase{"ShortHeaderLineLf",
                    "@HD\n" + rec("a", 0, "A", 1),
                    "zymbra:alignport:CorruptedSAMFile",
                    {}},
        SamTextCase{"ShortHeaderLineCrLf", "@HD\r\n" + rec("a", 0, "A", 1), "", {0, 1}},
        SamTextCase{
            "ShortHeaderLineAfterBlanks", "   @HD\n", "zymbra:alignport:CorruptedSAMFile", {}},
        SamTextCase{"ShortFirstDataLine",
                    "@HD\tVN:1.6\nabc\n" + rec("a", 0, "A", 1),
                    "zymbra:alignport:CorruptedSAMFile",
                    {}},
        SamTextCase{"ShortLaterLineIsPassedOver", rec("a", 0, "A", 1) + "abc\n", "", {0, 1}},
        SamTextCase{"FlagNotAnInteger",
                    "q\tx4\tA\t5\t30\t4M\t*\t0\t0\tACGT\tIIII\n" + rec("b", 0, "B", 1),
                    "",
                    {0, 1}},
        SamTextCase{
            "PositionNotAnInteger", "q\t0\tA\tfive\t30\t4M\t*\t0\t0\tACGT\tIIII\n", "", {0}},
        SamTextCase{"BlankAndIndentedLines",
                    "@HD\tVN:1.6\n\n  \r\n  " + rec("a", 0, "A", 1) + "\n" + rec("b", 0, "A", 2),
                    "",
                    {0, 2}},
        SamTextCase{"SpacesAtTheEndOfTheHeader",
                    "@HD\tVN:1.6\n   ",
                    "zymbra:alignport:CorruptedSAMFile",
                    {}},
        // A zero byte ends what the line holds: its name and position are never both read.
        SamTextCase{"ZeroByteInsideTheName",
                    std::string("q\t0\tA\0B\t5\n", 10) + rec("b", 0, "B", 1),
                    "",
                    {0, 1}},
        // No line feed at the end of the file.
        SamTextCase{
            "LastLineWithoutLineEnd", "a\t0\tA\t1\t30\t4M\t*\t0\t0\tACGT\tIIII", "", {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryTest, SaminfoRegistersAtMost255Names) {
  TempDir dir;
  std::string sam;
  // Slot 0 plus 255 names gives 256 slots. ref1 to ref254 have one record each in their own slot,
  // and everything from ref255 to ref300 lands in the last, which makes 46. That slot keeps the
  // name ref255.
  for (int i = 1; i <= 300; ++i) sam += rec("q", 0, "ref" + std::to_string(i), 1);
  Outcome o = callAlignport(3, str("saminfo"), str(dir.write("many.sam", sam)));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  std::vector<double> counts = values<double>(o.out(1));
  ASSERT_EQ(counts.size(), 256u);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[254], 1);
  EXPECT_EQ(counts[255], 46) << "ref255 and the 45 names after it";
  ASSERT_EQ(kvGetNumberOfElements(o.out(2)), 256u);
  EXPECT_EQ(text(kvGetCell(o.out(2), 1)), "ref1");
  EXPECT_EQ(text(kvGetCell(o.out(2), 255)), "ref255");
}

// A line longer than any fixed buffer is one record, and a long reference name is kept whole.
// The long line carries, past its first 4094 characters, text that would parse as a record of
// its own if the line were split there.
TEST(SummaryTest, SaminfoReadsLongLinesAndNamesWhole) {
  TempDir dir;
  const std::string longName(1500, 'n');
  // The text at the end is separated by spaces and would read as name, flag, reference and
  // position. If the line were split, "Fake" would show up as a further reference and the counts
  // below would have another slot.
  std::string longLine =
      "q1\t0\tA\t1\t30\t4M\t*\t0\t0\tACGT\tIIII\tXX:Z:" + std::string(5000, 'x') + " q2 0 Fake 7\n";
  // The two long names differ only in a final character, so keeping fewer than 1501 would merge
  // them into one slot with a count of 2.
  std::string sam = longLine + rec("q3", 0, longName, 1) + rec("q4", 0, longName + "m", 1);
  Outcome o = callAlignport(3, str("saminfo"), str(dir.write("long.sam", sam)));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(values<double>(o.out(1)), (std::vector<double>{0, 1, 1, 1}));
  ASSERT_EQ(kvGetNumberOfElements(o.out(2)), 4u);
  EXPECT_EQ(text(kvGetCell(o.out(2), 1)), "A");
  EXPECT_EQ(text(kvGetCell(o.out(2), 2)), longName);
  EXPECT_EQ(text(kvGetCell(o.out(2), 3)), longName + "m");
}

// Reference names longer than the 65,535 bytes kept are still compared whole: two of one length
// that differ only past the kept bytes are two references (each reported by its kept bytes),
// and a name seen again counts in its own slot.
TEST(SummaryTest, SaminfoComparesLongNamesWhole) {
  TempDir dir;
  const std::string name(70000, 'n');
  std::string other = name;
  // Indexes 0 to 65534 are the kept bytes, so this changes the first one beyond them. The lengths
  // stay equal, which means neither length nor kept text can tell the names apart.
  other[65535] = 'x';
  const std::string sam = rec("a", 0, name, 1) + rec("b", 0, other, 1) + rec("c", 0, name, 2);
  Outcome o = callAlignport(3, str("saminfo"), str(dir.write("long.sam", sam)));
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_FALSE(flagOf(o)) << "the first name's block is split by the second";
  // The third record returns to the first name and must find slot 1 again, giving 2 there and 1
  // for the other name.
  EXPECT_EQ(values<double>(o.out(1)), (std::vector<double>{0, 2, 1}));
  ASSERT_EQ(kvGetNumberOfElements(o.out(2)), 3u);
  EXPECT_EQ(text(kvGetCell(o.out(2), 1)), name.substr(0, 65535));
  EXPECT_EQ(text(kvGetCell(o.out(2), 2)), name.substr(0, 65535));
}

// The file is read by blocks of 1 MiB: a long first header line moves the end of the first
// block through each byte of the last header line and the two records after it, with the same
// summary each time.
TEST(SummaryTest, SaminfoReadsLinesAcrossBlockEnds) {
  TempDir dir;
  const std::string tail = "@CO\tx\nq\t0\tAB\t12\nq\t0\tCD\t3\n";
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  // The tail is 25 bytes long, so k takes 26 values, including both ends: at 0 the block ends just
  // before the tail, at 25 the whole file is exactly one block.
  for (std::size_t k = 0; k <= tail.size(); ++k) {
    // Four characters of "@CO" and tab, the filler and the line feed add up to kBlock - k, which
    // puts the block end k bytes into the tail. With k = 7 the first block takes the 6 bytes of
    // the last header line and the "q" of the first record.
    const std::string first = "@CO\t" + std::string(kBlock - k - 5, 'c') + "\n";
    Outcome o = callAlignport(3, str("saminfo"), str(dir.write("edge.sam", first + tail)));
    ASSERT_TRUE(o.ok()) << k << ": " << o.identifier;
    EXPECT_TRUE(flagOf(o)) << k;
    EXPECT_EQ(values<double>(o.out(1)), (std::vector<double>{0, 1, 1})) << k;
    ASSERT_EQ(kvGetNumberOfElements(o.out(2)), 3u) << k;
    EXPECT_EQ(text(kvGetCell(o.out(2), 1)), "AB") << k;
    EXPECT_EQ(text(kvGetCell(o.out(2), 2)), "CD") << k;
  }
}

TEST(SummaryTest, SaminfoPollsOncePerLineAfterTheHeader) {
  TempDir dir;
  std::string sam = dir.write("p.sam", "@HD\tVN:1.6\n@SQ\tSN:A\tLN:9\n" +
                                           lines({rec("a", 0, "A", 1), rec("b", 0, "A", 2)}));
  {
    // The inner scope ends this setting before the next one is made. Together the two runs fix the
    // number of polls at exactly two: a stop at the second is seen, a stop at the third is never
    // reached, so the two header lines do not poll.
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", "2");
    Outcome o = callAlignport(2, str("saminfo"), str(sam));
    EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  }
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "3");
  Outcome o = callAlignport(2, str("saminfo"), str(sam));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(values<double>(o.out(1)), (std::vector<double>{0, 2}));
}

// ---- checks ----

class SummaryCheckTest : public ::testing::TestWithParam<ErrorCase<TempDir>> {};

// The temporary folder lives until the end of the full expression, which covers the whole call to
// expectRaises.
TEST_P(SummaryCheckTest, RaisesInOrder) { expectRaises(GetParam(), TempDir()); }

// Most cases also name a file that does not exist, so they show that the argument counts are
// checked before anything is opened. baminfo allows up to two outputs and saminfo up to three,
// which is why the failing calls ask for three and four.
const ErrorCase<TempDir> kCheckCases[] = {
    {"BamTwoInputs",
     [](const TempDir& dir) {
       return callAlignport(1, str("baminfo"), str(dir.file("missing")), str(dir.file("missing")));
     },
     "zymbra:alignport:baminfo:InvalidNumInputArg",
     "baminfo: Invalid number of input arguments required."},
    {"BamThreeOutputs",
     [](const TempDir& dir) { return callAlignport(3, str("baminfo"), str(dir.file("missing"))); },
     "zymbra:alignport:baminfo:InvalidNumOutputArg", "baminfo: Too many output arguments."},
    {"BamNameNotText", [](const TempDir&) { return callAlignport(1, str("baminfo"), num(1)); },
     "zymbra:alignport:InvalidFileName", "Invalid BAM file name."},
    {"BamMissing",
     [](const TempDir& dir) { return callAlignport(1, str("baminfo"), str(dir.file("missing"))); },
     "zymbra:alignport:CannotOpenInFile", "Could not open BAM file."},
    {"SamTwoInputs",
     [](const TempDir& dir) {
       // Four outputs is too many as well, so this case shows that the input count is checked
       // before the output count.
       return callAlignport(4, str("saminfo"), str(dir.file("missing")), str(dir.file("missing")));
     },
     "zymbra:alignport:saminfo:InvalidNumInputArg",
     "saminfo: Invalid number of input arguments required."},
    {"SamFourOutputs",
     [](const TempDir& dir) { return callAlignport(4, str("saminfo"), str(dir.file("missing"))); },
     "zymbra:alignport:saminfo:InvalidNumOutputArg", "saminfo: Too many output arguments."},
    {"SamNameNotText", [](const TempDir&) { return callAlignport(1, str("saminfo"), num(1)); },
     "zymbra:alignport:InvalidFileName", "Invalid SAM file name."},
    {"SamMissing",
     [](const TempDir& dir) { return callAlignport(1, str("saminfo"), str(dir.file("missing"))); },
     "zymbra:alignport:CannotOpenInFile", "Could not open SAM file."}};

INSTANTIATE_TEST_SUITE_P(SummaryTest, SummaryCheckTest, ::testing::ValuesIn(kCheckCases),
                         CaseName());

TEST(SummaryTest, BaminfoRefusesSamText) {
  TempDir dir;
  // SAM text is turned away when it is opened as a BAM, so the error is the one for a file that
  // cannot be opened and not the one for a corrupted file.
  Outcome o = callAlignport(1, str("baminfo"), str(dir.write("x.sam", rec("a", 0, "*", 0))));
  EXPECT_EQ(o.identifier, "zymbra:alignport:CannotOpenInFile");
}

TEST(SummaryTest, SaminfoPathTooLong) {
  // The path does not lead to a file either, so the expected name error shows that the length is
  // checked before the open.
  Outcome o = callAlignport(1, str("saminfo"), str(std::string(512, 'p')));
  EXPECT_EQ(o.identifier, "zymbra:alignport:InvalidFileName");
  EXPECT_EQ(o.message, "Invalid SAM file name.");
}

TEST(SummaryTest, SaminfoOfAFolderIsAReadError) {
  TempDir dir;
  // On Linux a folder can be opened for reading and only the read itself fails, so this reaches
  // the read error, which has an identifier separate from the one for a failed open.
  Outcome o = callAlignport(1, str("saminfo"), str(dir.path()));
  EXPECT_EQ(o.identifier, "zymbra:alignport:saminfo:CannotReadFile");
  EXPECT_EQ(o.message, "Could not read SAM file.");
}

}  // namespace
}  // namespace seqseek::test::alignport
