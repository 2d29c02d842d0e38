// The nine inputs: every check in its order, with its identifier and message, the index file
// left as it was, and no descriptor left open (checked by the call helper).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/traitsweep/bgzf_fixture.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

constexpr std::string_view kSam =
    "@HD\tVN:1.6\n"
    "r1\t99\tchr1\t100\t60\t10M\t=\t300\t0\tACGTACGTAC\tIIIIIIIIII\n"
    "r2\t0\tchr2\t7\t0\t*\t*\t0\t0\t*\t*\n";
// 100 bytes that stand for an index already holding something. Refused calls must leave exactly
// these bytes, and accepted ones must keep them in front of the new column.
const std::string kIndexBytes = std::string("IDXHEAD", 7) + std::string(93, '\x01');

// One call to be made: how many outputs it asks for, and its input list, which a case may shorten,
// lengthen or edit in place.
struct Inputs {
  int outputs = 0;
  std::vector<ArrayPtr> in;
};

// Valid inputs for "Position" over both lines of kSam; each case changes some of them.
Inputs validInputs(const std::string& sam, const std::string& index) {
  // The order of the pushes is the order of the call's inputs, and the cases edit them by index: 0
  // indexer, 1 feature, 2 feature type, 3 input path, 4 index path, 5 unused, 6 number of entries,
  // 7 wide flag, 8 offsets.
  Inputs a;
  a.in.push_back(str("sam"));
  a.in.push_back(str("Position"));
  a.in.push_back(str("uint32"));
  a.in.push_back(str(sam));
  a.in.push_back(str(index));
  a.in.push_back(num(0));
  a.in.push_back(column<std::uint32_t>({2}));
  a.in.push_back(num(0));
  // Narrow offsets, to agree with the flag of 0 just before them. A case that changes only one of
  // the two makes the pair disagree.
  a.in.push_back(column<std::uint32_t>({11, 63}));
  return a;
}

// One refused call. The change is applied to inputs that are otherwise valid, so the fault it
// brings in is the only thing to report; where it brings in two, the expected identifier tells
// which check comes first.
struct Case {
  const char* name;
  // Gets the test's own folder too, since some cases must first create a file there or name one
  // that is missing.
  std::function<void(Inputs&, const TempDir&)> change;
  const char* identifier;
  const char* message;
};

// Both path inputs are refused at this length as invalid names, not as files that cannot be
// opened, so the length is tested before any open.
const std::string kLongPath(256, 'p');

// The cases run roughly in the order of the checks. When a check is added or moved, the ones with
// two faults are those that show a changed order; a case with a single fault passes wherever its
// check stands.
const Case kCases[] = {
    {"EightInputs", [](Inputs& a, const TempDir&) { a.in.pop_back(); },
     "zymbra:entrymap:InvalidNumInputArg", "Nine input arguments required."},
    {"TenInputs", [](Inputs& a, const TempDir&) { a.in.push_back(num(0)); },
     "zymbra:entrymap:InvalidNumInputArg", "Nine input arguments required."},
    {"TenInputsAndAnOutput",
     [](Inputs& a, const TempDir&) {
       // Two faults at once, ten inputs and an output asked for: the number of inputs is judged
       // first.
       a.in.push_back(num(0));
       a.outputs = 1;
     },
     "zymbra:entrymap:InvalidNumInputArg", "Nine input arguments required."},
    {"OneOutput", [](Inputs& a, const TempDir&) { a.outputs = 1; },
     "zymbra:entrymap:InvalidNumOutputArg", "Too many output arguments."},
    {"OneOutputAndBadType",
     [](Inputs& a, const TempDir&) {
       // The output count is judged before the type of any input, so the number in place of the
       // indexer's name goes unreported.
       a.outputs = 1;
       a.in[0] = num(1);
     },
     "zymbra:entrymap:InvalidNumOutputArg", "Too many output arguments."},
    {"IndexerNotText", [](Inputs& a, const TempDir&) { a.in[0] = num(1); },
     "zymbra:traitsweep:InvalidIndexerType", "Invalid indexer type."},
    {"IndexerOf128Characters",
     [](Inputs& a, const TempDir&) { a.in[0] = str(std::string(128, 's')); },
     "zymbra:traitsweep:InvalidIndexerType", "Invalid indexer type."},
    {"IndexerOf127Characters",
     [](Inputs& a, const TempDir&) { a.in[0] = str(std::string(127, 's')); },
     "zymbra:traitsweep:UnknownIndexerType", "Unknown indexer type."},
    {"IndexerInCapitals", [](Inputs& a, const TempDir&) { a.in[0] = str("SAM"); },
     "zymbra:traitsweep:UnknownIndexerType", "Unknown indexer type."},
    {"IndexerMixedCase", [](Inputs& a, const TempDir&) { a.in[0] = str("Sam"); },
     "zymbra:traitsweep:UnknownIndexerType", "Unknown indexer type."},
    {"UnknownIndexerBeforeBadFeature",
     [](Inputs& a, const TempDir&) {
       // The indexer's name is looked up before the feature is even tested for being text, so the
       // second fault stays hidden.
       a.in[0] = str("bam");
       a.in[1] = num(3);
     },
     "zymbra:traitsweep:UnknownIndexerType", "Unknown indexer type."},
    {"FeatureNotText", [](Inputs& a, const TempDir&) { a.in[1] = num(1); },
     "zymbra:traitsweep:InvalidIndexerType", "Invalid feature name."},
    {"FeatureTooLong", [](Inputs& a, const TempDir&) { a.in[1] = str(std::string(128, 'F')); },
     "zymbra:traitsweep:InvalidIndexerType", "Invalid feature name."},
    {"LengthForSam", [](Inputs& a, const TempDir&) { a.in[1] = str("Length"); },
     "zymbra:traitsweep:UnknownSamFeatureType", "Unknown feature name in SAM format."},
    {"SamFeatureInLowerCase", [](Inputs& a, const TempDir&) { a.in[1] = str("position"); },
     "zymbra:traitsweep:UnknownSamFeatureType", "Unknown feature name in SAM format."},
    {"LowerCaseLengthForFasta",
     [](Inputs& a, const TempDir&) {
       // Feature names are matched by case: "Length" is the FASTA feature, "length" is unknown.
       // The identifier also names the format, so each indexer has its own.
       a.in[0] = str("fasta");
       a.in[1] = str("length");
     },
     "zymbra:traitsweep:UnknownFastaFeatureType", "Unknown feature name in FASTA format."},
    {"PositionForFastq",
     [](Inputs& a, const TempDir&) {
       // "Position" is a valid feature, but of the sam indexer only; the lookup depends on the
       // indexer chosen by the first input.
       a.in[0] = str("fastq");
       a.in[1] = str("Position");
     },
     "zymbra:traitsweep:UnknownFastqFeatureType", "Unknown feature name in FASTQ format."},
    {"FeatureTypeNotText", [](Inputs& a, const TempDir&) { a.in[2] = num(8); },
     "zymbra:traitsweep:InvalidFeatureType", "Invalid feature type."},
    {"FeatureTypeTooLong", [](Inputs& a, const TempDir&) { a.in[2] = str(std::string(200, 'u')); },
     "zymbra:traitsweep:InvalidFeatureType", "Invalid feature type."},
    {"FeatureTypeInt32", [](Inputs& a, const TempDir&) { a.in[2] = str("int32"); },
     "zymbra:traitsweep:UnknownFeatureType", "Unknown feature type."},
    {"InputPathNotText", [](Inputs& a, const TempDir&) { a.in[3] = num(0); },
     "zymbra:traitsweep:InvalidFileName", "Invalid input file name."},
    {"InputPathOf256Characters", [](Inputs& a, const TempDir&) { a.in[3] = str(kLongPath); },
     "zymbra:traitsweep:InvalidFileName", "Invalid input file name."},
    {"InputMissing", [](Inputs& a, const TempDir& d) { a.in[3] = str(d.file("none.sam")); },
     "zymbra:traitsweep:CannotOpenInFile", "Could not open input file."},
    {"InputMissingBeforeBadIndexPath",
     [](Inputs& a, const TempDir& d) {
       // The input file is opened before the index path is looked at, so the missing input is
       // reported and not the number in place of a path.
       a.in[3] = str(d.file("none.sam"));
       a.in[4] = num(0);
     },
     "zymbra:traitsweep:CannotOpenInFile", "Could not open input file."},
    {"GzipInputWithNarrowOffsets",
     [](Inputs& a, const TempDir& d) {
       // The change writes the compressed copy itself, then points the input at it. Flag and
       // offsets stay narrow, which is the fault here.
       writeGzip(d.file("in.sam.gz"), kSam);
       a.in[3] = str(d.file("in.sam.gz"));
     },
     "zymbra:traitsweep:CompressedNeedsWideOffsets", "Compressed input needs 8-byte offsets."},
    {"GzipInputBeforeBadIndexPath",
     [](Inputs& a, const TempDir& d) {
       // The same refusal with a bad index path added: compression is detected and judged before
       // the index path's type.
       writeGzip(d.file("in.sam.gz"), kSam);
       a.in[3] = str(d.file("in.sam.gz"));
       a.in[4] = num(0);
     },
     "zymbra:traitsweep:CompressedNeedsWideOffsets", "Compressed input needs 8-byte offsets."},
    {"BgzfInputWithNarrowOffsets",
     [](Inputs& a, const TempDir& d) {
       // BGZF is refused as plain gzip is. The index named here does not exist, so the refusal
       // must also come before the index is opened.
       writeBgzf(d.file("in.sam.gz"), kSam);
       a.in[3] = str(d.file("in.sam.gz"));
       a.in[4] = str(d.file("none.idx"));
     },
     "zymbra:traitsweep:CompressedNeedsWideOffsets", "Compressed input needs 8-byte offsets."},
    {"IndexPathNotText", [](Inputs& a, const TempDir&) { a.in[4] = num(0); },
     "zymbra:traitsweep:InvalidFileName", "Invalid index file name."},
    {"IndexPathOf256Characters", [](Inputs& a, const TempDir&) { a.in[4] = str(kLongPath); },
     "zymbra:traitsweep:InvalidFileName", "Invalid index file name."},
    {"IndexMissing", [](Inputs& a, const TempDir& d) { a.in[4] = str(d.file("none.idx")); },
     "zymbra:traitsweep:CannotOpenIdxFile", "Could not open output index file."},
    {"IndexIsAFolder", [](Inputs& a, const TempDir& d) { a.in[4] = str(d.path()); },
     "zymbra:traitsweep:CannotOpenIdxFile", "Could not open output index file."},
    {"IndexIsAFifo",
     [](Inputs& a, const TempDir& d) {
       // ASSERT_EQ returns from this lambda only, not from the test, so after a failed mkfifo the
       // call still runs, with the index path unchanged. A plain write-only open of a FIFO waits
       // for a reader, and none ever comes here: the call has to refuse it without waiting.
       ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0600), 0);
       a.in[4] = str(d.file("fifo"));
     },
     "zymbra:traitsweep:CannotOpenIdxFile", "Could not open output index file."},
    {"IndexIsADevice", [](Inputs& a, const TempDir&) { a.in[4] = str("/dev/full"); },
     "zymbra:traitsweep:CannotOpenIdxFile", "Could not open output index file."},
    {"IndexMissingBeforeBadCount",
     [](Inputs& a, const TempDir& d) {
       // The index is opened before the count is checked. A missing index is an error and is not
       // created, which the test body checks for this very name.
       a.in[4] = str(d.file("none.idx"));
       a.in[6] = num(2);
     },
     "zymbra:traitsweep:CannotOpenIdxFile", "Could not open output index file."},
    {"CountAsDouble", [](Inputs& a, const TempDir&) { a.in[6] = num(2); },
     "zymbra:traitsweep:InvalidNumEntries", "Invalid number of entries."},
    {"CountAsOneByTwo",
     [](Inputs& a, const TempDir&) {
       // Right type, wrong shape: two elements where a single value is needed.
       a.in[6] = row<std::uint32_t>({2, 2});
     },
     "zymbra:traitsweep:InvalidNumEntries", "Invalid number of entries."},
    {"CountEmpty", [](Inputs& a, const TempDir&) { a.in[6] = column<std::uint32_t>({}); },
     "zymbra:traitsweep:InvalidNumEntries", "Invalid number of entries."},
    {"CountAsUint64", [](Inputs& a, const TempDir&) { a.in[6] = column<std::uint64_t>({2}); },
     "zymbra:traitsweep:InvalidNumEntries", "Invalid number of entries."},
    {"BadCountBeforeBadOffsets",
     [](Inputs& a, const TempDir&) {
       // Both the count and the offsets are doubles here; the count is reported, as it must be
       // known before the offsets' length can be judged.
       a.in[6] = num(2);
       a.in[8] = num(0);
     },
     "zymbra:traitsweep:InvalidNumEntries", "Invalid number of entries."},
    {"WideFlagWithNarrowOffsets", [](Inputs& a, const TempDir&) { a.in[7] = num(1); },
     "zymbra:traitsweep:InvalidOffset", "Invalid ofsets."},
    {"NarrowFlagWithWideOffsets",
     [](Inputs& a, const TempDir&) {
       // 8-byte offsets under a flag of 0. The flag decides the width, and the array's type must
       // agree with it.
       a.in[8] = column<std::uint64_t>({11, 63});
     },
     "zymbra:traitsweep:InvalidOffset", "Invalid ofsets."},
    {"Flag256IsNarrow",
     [](Inputs& a, const TempDir&) {
       // 256 is not zero, yet it selects narrow offsets, so the 8-byte array does not fit.
       // Flag256WithNarrowOffsets below shows the accepted side.
       a.in[7] = num(256);
       a.in[8] = column<std::uint64_t>({11, 63});
     },
     "zymbra:traitsweep:InvalidOffset", "Invalid ofsets."},
    {"OffsetsAsDouble",
     [](Inputs& a, const TempDir&) {
       // The values are the valid ones; only the element type is wrong, and it is not converted.
       a.in[8] = column<double>({11, 63});
     },
     "zymbra:traitsweep:InvalidOffset", "Invalid ofsets."},
    {"FewerOffsetsThanEntries",
     [](Inputs& a, const TempDir&) { a.in[6] = column<std::uint32_t>({3}); },
     "zymbra:traitsweep:InvalidOffset", "Invalid ofsets."},
    {"FastaWithoutClosingOffset",
     [](Inputs& a, const TempDir&) {
       // FASTA lengths need one offset more than there are entries, to bound the last one. Two
       // entries need three offsets, and the two that are enough for SAM fall short.
       a.in[0] = str("fasta");
       a.in[1] = str("Length");
     },
     "zymbra:traitsweep:InvalidOffset", "Invalid ofsets."},
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ArgumentCheck : public ::testing::TestWithParam<Case> {};

// Each case gets its own folder, so the files its change creates cannot reach another case.
TEST_P(ArgumentCheck, RaisesAndLeavesTheIndexAsItWas) {
  TempDir dir;
  const std::string sam = dir.write("in.sam", kSam);
  // Created beforehand because the call opens an existing index and does not make one.
  const std::string index = dir.write("out.idx", kIndexBytes);
  Inputs a = validInputs(sam, index);
  // Must run after both files are written and before the call, as it may replace their paths with
  // those of files it creates.
  GetParam().change(a, dir);
  Outcome o = call("traitsweep", a.outputs, std::move(a.in));
  EXPECT_EQ(o.identifier, GetParam().identifier);
  EXPECT_EQ(o.message, GetParam().message);
  // Reads the original index even when the case named another path, so a stray write to it shows
  // up as well.
  EXPECT_EQ(readFile(index), kIndexBytes);
  EXPECT_FALSE(fileExists(dir.file("none.idx")));
}

// The case's name becomes part of the test's name, so it must be unique within the table and made
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Traitsweep, ArgumentCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls that pass every check: the column that each appends.
struct Accepted {
  const char* name;
  std::function<void(Inputs&)> change;
  // A std::string rather than a char pointer, because the bytes hold zeros and a C string would
  // end at the first.
  std::string appended;
};

// Positions 100 and 7 as 4-byte little-endian values: 64 00 00 00, then 07 00 00 00 in hex. The
// explicit length of 8 keeps the zeros. The feature type given as "char" or "uint8" changes
// nothing in the width.
const Accepted kAccepted[] = {
    {"Plain", [](Inputs&) {}, std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"CharFeatureTypeKeepsTheWidth", [](Inputs& a) { a.in[2] = str("char"); },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"Uint8FeatureTypeKeepsTheWidth", [](Inputs& a) { a.in[2] = str("uint8"); },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"Flag256WithNarrowOffsets", [](Inputs& a) { a.in[7] = num(256); },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"FlagNaNIsNarrow", [](Inputs& a) { a.in[7] = num(std::numeric_limits<double>::quiet_NaN()); },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"FlagHugeIsNarrow", [](Inputs& a) { a.in[7] = num(1e12); },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"LogicalWideFlag",
     [](Inputs& a) {
       a.in[7] = logical(true);
       a.in[8] = column<std::uint64_t>({11, 63});
     },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"WideFlag1Point9",
     [](Inputs& a) {
       // The fraction is dropped: 1.9 acts as 1 and asks for 8-byte offsets.
       a.in[7] = num(1.9);
       a.in[8] = column<std::uint64_t>({11, 63});
     },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"UnusedInputIsIgnored",
     [](Inputs& a) {
       // A cell array would fail any check for a number or text, so its passing shows that this
       // input is not examined.
       a.in[5] = cellOfStrings({"x", "y"});
     },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"OffsetsInAnyOrder",
     [](Inputs& a) {
       // Values come out in the order of the offsets, not of the file: 63 gives 7 first, then 11
       // gives 100.
       a.in[8] = column<std::uint32_t>({63, 11});
     },
     std::string("\x07\0\0\0\x64\0\0\0", 8)},
    {"ExtraOffsetsAreNotRead",
     [](Inputs& a) {
       // The count, not the array's length, sets how many offsets are read. The third would point
       // at the header line.
       a.in[8] = column<std::uint32_t>({11, 63, 0});
     },
     std::string("\x64\0\0\0\x07\0\0\0", 8)},
    {"ZeroEntries",
     [](Inputs& a) {
       // With no entries an empty offsets array is enough, and the index keeps its bytes.
       a.in[6] = column<std::uint32_t>({0});
       a.in[8] = column<std::uint32_t>({});
     },
     ""},
    {"ZeroFastaEntriesWithTheClosingOffset",
     [](Inputs& a) {
       // No entries plus the closing bound makes one offset, the FASTA rule of N + 1 at its
       // smallest.
       a.in[0] = str("fasta");
       a.in[1] = str("Length");
       a.in[6] = column<std::uint32_t>({0});
       a.in[8] = column<std::uint32_t>({0});
     },
     ""},
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedCall : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCall, AppendsTheColumn) {
  TempDir dir;
  const std::string sam = dir.write("in.sam", kSam);
  const std::string index = dir.write("out.idx", kIndexBytes);
  Inputs a = validInputs(sam, index);
  GetParam().change(a);
  Outcome o = call("traitsweep", a.outputs, std::move(a.in));
  // Stops here on an error, so that the cause is printed rather than a mismatch of the index
  // bytes.
  ASSERT_TRUE(o.ok()) << o.identifier << ": " << o.message;
  EXPECT_TRUE(o.outputs.empty() || o.out(0) == nullptr);
  EXPECT_EQ(readFile(index), kIndexBytes + GetParam().appended);
}

INSTANTIATE_TEST_SUITE_P(Traitsweep, AcceptedCall, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

// The index path naming the input itself, through a symbolic link or a second hard link: the
// column would be appended to the user's SAM text. Refused before anything is written.
TEST(TraitsweepArgs, IndexFileThatIsTheInputIsRefused) {
  TempDir dir;
  const std::string sam = dir.write("in.sam", kSam);
  // A link has a path of its own but leads to the same file, so comparing the path strings would
  // let it through.
  ASSERT_EQ(symlink(sam.c_str(), dir.file("link.idx").c_str()), 0);
  ASSERT_EQ(link(sam.c_str(), dir.file("hard.idx").c_str()), 0);
  // Four ways to name one file: its own path, the symbolic link, the hard link and a path with a
  // "." component.
  for (const std::string& index :
       {sam, dir.file("link.idx"), dir.file("hard.idx"), dir.path() + "/./in.sam"}) {
    // Rebuilt on each pass because the call takes the input list by move.
    Inputs a = validInputs(sam, index);
    Outcome o = call("traitsweep", a.outputs, std::move(a.in));
    EXPECT_EQ(o.identifier, "zymbra:traitsweep:IdxFileIsInFile") << index;
    EXPECT_EQ(o.message, "Index file is the input file.");
    EXPECT_EQ(readFile(sam), kSam);
  }
}

// Ties the literal offsets 11 and 63 to the text: lineStarts skips lines that begin with "@",
// which leaves the two records.
TEST(TraitsweepArgs, OffsetsOfTheFixtureAreItsLineStarts) {
  EXPECT_EQ(lineStarts(kSam), (std::vector<std::uint64_t>{11, 63}));
}

}  // namespace
}  // namespace seqseek::test
