// Flat record files ("flat"): delimiter lines, the header block, key markers, counts and offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/entrymap/entrymap_call.hpp"
#include "tests/entrymap/entrymap_case.hpp"

// The case tables below name only the members that differ from the defaults; g++ 12 warns on
// designated initializers that leave the others to their default member initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace seqseek::test {
namespace {

// One flat file and what indexing it must give. A set `error` selects the failure path of the
// test, and the counts, entries and keys are then not looked at. The defaults describe the common
// row: two slashes as the delimiter, an empty marker, no header prefix, and keys wanted.
struct FlatCase {
  const char* name;
  std::string content;
  std::string delimiter = "//";
  std::string marker;
  std::string header;
  bool keys = true;
  // Expected: either an error identifier, or the counts, entries and keys.
  const char* error = nullptr;
  double lines = 0;
  std::vector<Span> entries;
  std::vector<std::string> keyList;
};

void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }

// Writes the content and prepares a call for it. The delimiter has to be set here because
// IndexCall leaves it empty, which this kind refuses.
IndexCall flatCall(const std::string& content, const TempDir& dir) {
  IndexCall call;
  call.kind = "flat";
  call.input = dir.write("in.dat", content);
  call.index = dir.file("in.idx");
  call.entryDelimiter = "//";
  return call;
}

// The rows fix the scanner's line rules. A line holding only the delimiter's first character also
// closes an entry, blanks may stand before a delimiter, and blank lines between records open no
// entry. Header lines and the blank lines among them are not counted, so
// HeaderPrefixWithBlankLines expects 3 lines; a line with the header prefix inside an entry is
// data. With a marker, the key is the word after it, even on a later line; with an empty marker,
// it is the entry's first word.
std::vector<FlatCase> flatCases() {
  // It serves as an entry line, as text after a delimiter, as a key and as the text before a
  // marker, so that each of these is shown to take the whole line and not just its start.
  const std::string huge = repeat('x', 1500000);  // longer than the reader's head
  // In DelimiterFollowedByText the text after the delimiter opens the next entry on the same line,
  // so the entries cover bytes 0 to 2 and 5 to 11. The pair table is then 0, 2, 5, 11 and the
  // boundary table 0, 5, 11. ZeroByteBeforeMarker passes its length, 11, because a string made
  // from the bare literal would end at the zero byte.
  return {
      {.name = "TwoSlashDelimiter",
       .content = "A\nB\n//\nC\n//\n",
       .lines = 5,
       .entries = {{"A\n", "B\n"}, {"C\n", "C\n"}},
       .keyList = {"A", "C"}},
      {.name = "DelimiterFollowedByText",
       .content = "A\n// X y\nB\n//\n",
       .lines = 4,
       .entries = {{"A\n", "A\n"}, {"X y\n", "B\n"}},
       .keyList = {"A", "X"}},
      {.name = "DelimitersChainedOnOneLine",
       .content = "A\n  //  // Z\n//\n",
       .lines = 3,
       .entries = {{"A\n", "A\n"}, {"Z\n", "Z\n"}},
       .keyList = {"A", "Z"}},
      {.name = "BlankLinesAfterLastDelimiterOpenNoEntry",
       .content = "ID a\nx\n//\n\n  \r\n\t\n",
       .marker = "ID",
       .lines = 6,
       .entries = {{"ID a\n", "x\n"}},
       .keyList = {"a"}},
      {.name = "BlankLinesBetweenRecords",
       .content = "\nID a\n\nx\n//\n\nID b\n//",
       .marker = "ID",
       .lines = 8,
       .entries = {{"ID a\n", "x\n"}, {"ID b\n", "ID b\n"}},
       .keyList = {"a", "b"}},
      {.name = "FirstCharacterOfDelimiterOnly",
       .content = "A\n/\nB\n//\n",
       .lines = 4,
       .entries = {{"A\n", "A\n"}, {"B\n", "B\n"}},
       .keyList = {"A", "B"}},
      {.name = "CrLfDelimiterStandsAlone",
       .content = "A\r\n//\r\nB\r\n",
       .lines = 3,
       .entries = {{"A\r\n", "A\r\n"}, {"B\r\n", "B\r\n"}},
       .keyList = {"A", "B"}},
      {.name = "IdMarker",
       .content = "XX\nID   NAME1 more words\nSQ ID x\n//\nID NAME2;\n//\n",
       .marker = "ID",
       .lines = 6,
       .entries = {{"XX\n", "SQ ID x\n"}, {"ID NAME2", "ID NAME2;\n"}},
       .keyList = {"NAME1", "NAME2;"}},
      {.name = "IdMarkerMissingInARecord",
       .content = "ID a\n//\nno marker\n//\nID c\n",
       .marker = "ID",
       .error = "zymbra:entrymap:KeyNotFound"},
      {.name = "IdMarkerMissingInLastRecord",
       .content = "ID a\n//\nID\n",
       .marker = "ID",
       .error = "zymbra:entrymap:KeyNotFound"},
      {.name = "IdMarkerMissingWithoutKeys",
       .content = "ID a\n//\nno marker\n",
       .marker = "ID",
       .keys = false,
       .lines = 3,
       .entries = {{"ID a\n", "ID a\n"}, {"no", "marker\n"}}},
      {.name = "MarkerEndsLineKeyOnNextLine",
       .content = "AC x\nID\n\n   K1 y\n//\n",
       .marker = "ID",
       .lines = 5,
       .entries = {{"AC", "K1 y\n"}},
       .keyList = {"K1"}},
      {.name = "EmptyMarkerFirstWord",
       .content = "  first word\nsecond\n//\n",
       .lines = 3,
       .entries = {{"  first", "second\n"}},
       .keyList = {"first"}},
      {.name = "HeaderPrefixWithBlankLines",
       .content = "#h1\n\n  #h2\r\n \r\nA\n#in\n//\n",
       .header = "#",
       .lines = 3,
       .entries = {{"A\n", "#in\n"}},
       .keyList = {"A"}},
      {.name = "HeaderThenLongLine",
       .content = "#h\n\n" + huge + "\n//\n",
       .header = "#",
       .lines = 2,
       .entries = {{"xx", huge + "\n"}},
       .keyList = {huge}},
      {.name = "HeaderOnly", .content = "#a\n#b\n", .header = "#", .lines = 0},
      {.name = "EmptyFileWithKeys", .content = "", .lines = 0},
      {.name = "EmptyFileWithoutKeys", .content = "", .keys = false, .lines = 0},
      {.name = "OnlyDelimitersAndBlanks", .content = "//\n\n//\n", .lines = 3},
      {.name = "LastLineWithoutNewline",
       .content = "A\n//\nB",
       .lines = 3,
       .entries = {{"A\n", "A\n"}, {"B", "B"}},
       .keyList = {"A", "B"}},
      {.name = "LongDelimiterLineWithText",
       .content = "A\n// " + huge + "\nB\n//\n",
       .lines = 4,
       .entries = {{"A\n", "A\n"}, {"xx", "B\n"}},
       .keyList = {"A", huge}},
      {.name = "MarkerPastTheLineHead",
       .content = huge + " ID K9 z\n//\n",
       .marker = "ID",
       .lines = 2,
       .entries = {{"xx", "z\n"}},
       .keyList = {"K9"}},
      {.name = "ZeroByteBeforeMarker",
       .content = std::string("a\0ID n1\n//\n", 11),
       .marker = "ID",
       .lines = 2,
       .entries = {{"a", "n1\n"}},
       .keyList = {"n1"}},
  };
}

class FlatScan : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatScan, EntriesKeysAndOffsets) {
  const FlatCase& c = GetParam();
  TempDir dir;
  IndexCall call = flatCall(c.content, dir);
  call.entryDelimiter = c.delimiter;
  call.keyMarker = c.marker;
  call.headerPrefix = c.header;
  call.keys = c.keys;
  // A failing row runs once, with the default width and layout, since the error does not concern
  // the table.
  if (c.error) {
    Outcome r = call.run();
    EXPECT_EQ(r.identifier, c.error);
    EXPECT_EQ(r.message, "Cannot find key.");
    // The run stopped before the header was filled in. Only its 512 bytes are compared, because
    // the keys of entries already closed may follow them.
    EXPECT_EQ(readFile(call.index).substr(0, 512), std::string(512, '\0'));
    return;
  }
  // Four runs cover both widths and both layouts; a row with keys adds four more without them.
  expectIndexedEveryWay(call, c.content, c.entries, c.keys, c.keyList, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlatScan, ::testing::ValuesIn(flatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A GenBank-style file, written by hand: LOCUS key lines, "//" delimiters, a blank line after
// the last one.
const char kGenBank[] =
    "LOCUS       SCU49845     5028 bp    DNA             PLN       21-JUN-1999\n"
    "DEFINITION  Saccharomyces cerevisiae TCP1-beta gene, partial cds, and Axl2p\n"
    "            (AXL2) and Rev7p (REV7) genes, complete cds.\n"
    "ACCESSION   U49845\n"
    "VERSION     U49845.1  GI:1293613\n"
    "FEATURES             Location/Qualifiers\n"
    "     source          1..5028\n"
    "                     /organism=\"Saccharomyces cerevisiae\"\n"
    "ORIGIN\n"
    "        1 gatcctccat atacaacggt atctccacct caggtttaga tctcaacaac ggaaccattg\n"
    "       61 ccgacatgag acagttaggt atcgtcgaga gttacaagct aaaacgagca gtagtcagct\n"
    "//\n"
    "LOCUS       AB000263     368 bp    mRNA    linear   PRI 05-FEB-1999\n"
    "DEFINITION  Homo sapiens mRNA for prepro cortistatin like peptide, complete\n"
    "            cds.\n"
    "ACCESSION   AB000263\n"
    "ORIGIN\n"
    "        1 acaagatgcc attgtccccc ggcctcctgc tgctgctgct ctccggggcc acggccaccg\n"
    "//\n"
    "\n";

// The expected positions are searched for in the text, so they follow a change to the fixture; the
// keys and the line count do not and must be updated by hand.
TEST(FlatGenBank, LocusKeysAndRecordSpans) {
  const std::string gb = kGenBank;
  TempDir dir;
  IndexCall call = flatCall(gb, dir);
  call.keyMarker = "LOCUS";
  Outcome r = call.run();
  ASSERT_TRUE(r.ok()) << r.identifier << " " << r.message;
  EXPECT_EQ(scalar(r.out(0)), 2);
  // Twelve lines in the first record and seven in the second, delimiter lines included, plus the
  // blank line at the end.
  EXPECT_EQ(scalar(r.out(1)), 20);
  IndexFile f = readIndex(call.index);
  EXPECT_EQ(f.keys, (std::vector<std::string>{"SCU49845", "AB000263"}));
  const std::uint64_t first = 0;
  const std::uint64_t firstEnd = gb.find("\n//\n") + 1;  // the delimiter line lies outside
  const std::uint64_t second = gb.find("LOCUS       AB000263");
  // The search starts at the second record, as it would otherwise find the first delimiter again.
  const std::uint64_t secondEnd = gb.find("\n//\n", second) + 1;
  EXPECT_EQ(f.offsets, (std::vector<std::uint64_t>{first, firstEnd, second, secondEnd}));

  // In the boundary layout the delimiter line belongs to the entry before it.
  call.contiguous = 1;
  ASSERT_TRUE(call.run().ok());
  // Three values serve two entries: the second start also ends the first entry, and the last value
  // still stops before the closing delimiter line.
  EXPECT_EQ(readIndex(call.index).offsets, (std::vector<std::uint64_t>{first, second, secondEnd}));
}

TEST(FlatArguments, EmptyEntryDelimiterRefused) {
  TempDir dir;
  IndexCall call = flatCall("A\n//\n", dir);
  call.entryDelimiter = "";
  // The content is a valid flat file, so the delimiter alone causes the refusal.
  Outcome r = call.run();
  EXPECT_EQ(r.identifier, "zymbra:entrymap:InvalidEntryDelimiter");
  EXPECT_EQ(r.message, "Invalidentry delimiter.");
}

// One poll per main-loop pass (a delimiter followed by text makes two), none in the header.
TEST(FlatStop, PollsOncePerPassNotInHeader) {
  TempDir dir;
  // The three passes are the line A, the delimiter, and the text B behind it. A poll in the three
  // header lines would raise that number and stop the second run as well.
  IndexCall call = flatCall("#h\n#h\n#h\nA\n// B\n", dir);
  call.headerPrefix = "#";
  {
    // A stop with 3 here and none with 4 below fix the number of polls at exactly three.
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", "3");
    Outcome r = call.run();
    EXPECT_EQ(r.identifier, "zymbra:entrymap:IterruptedByUser");
    EXPECT_EQ(r.message, "Operation terminated by user.");
    EXPECT_EQ(readFile(call.index).substr(0, 512), std::string(512, '\0'));
  }
  ScopedEnv late("ZUL_INTERRUPT_AFTER", "4");
  Outcome r = call.run();
  ASSERT_TRUE(r.ok()) << r.identifier;
  EXPECT_EQ(scalar(r.out(0)), 2);
  // Only the line A and the delimiter line count; the header lines do not.
  EXPECT_EQ(scalar(r.out(1)), 2);
}

// The lines of an entry after its key are polled one by one as well: a stop at each poll
// leaves the keys of the entries closed before it, and no more.
TEST(FlatStop, PollsOncePerLineAfterTheKey) {
  TempDir dir;
  // Nine lines with one poll each: the key line of a is the first, its delimiter the sixth, the
  // key line of b the seventh and the last delimiter the ninth.
  IndexCall call = flatCall("ID a\nx\n  y\n\nz\n//\nID b\nw\n//\n", dir);
  call.keyMarker = "ID";
  const std::string zeros(512, '\0');
  for (int after = 1; after <= 10; ++after) {
    SCOPED_TRACE(after);
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", std::to_string(after).c_str());
    Outcome r = call.run();
    // The scan polls nine times, so a limit of ten is never reached and the run completes with
    // both keys.
    if (after == 10) {
      ASSERT_TRUE(r.ok()) << r.identifier;
      EXPECT_EQ(scalar(r.out(1)), 9);
      EXPECT_EQ(readIndex(call.index).keys, (std::vector<std::string>{"a", "b"}));
      continue;
    }
    // With limits 8 and 9 the file holds the zero header and key a. No entry follows b, so its key
    // is not yet written even when the stop comes at its delimiter line.
    EXPECT_EQ(r.identifier, "zymbra:entrymap:IterruptedByUser");
    // Entry a closes when entry b opens, after the seventh poll.
    EXPECT_EQ(readFile(call.index), after <= 7 ? zeros : zeros + "a\n");
  }
}

}  // namespace
}  // namespace seqseek::test
