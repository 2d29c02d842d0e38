// The entry's checks: their order, every identifier and message, the files closed on each path
// (the call helper fails a test that leaves a descriptor open), and the decoding of the scalars.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/entrymap/entrymap_call.hpp"

namespace seqseek::test {
namespace {

// One row of the refusal table: a single change to an otherwise valid call, and the error it must
// raise. The last field tells whether the refusal comes after the index file has been created, so
// the table also pins which checks run before that point and which after.
struct ArgCase {
  const char* name;
  // Changes the inputs of a valid call; `dir` is the case's folder.
  std::function<void(std::vector<ArrayPtr>&, const TempDir& dir)> change;
  // How many outputs the call asks for. Three is refused as too many, so rows about other checks
  // ask for two; ElevenInputsBeforeThreeOutputs breaks both counts at once to show that the input
  // count is checked first.
  int outputs;
  const char* identifier;
  // Compared in full, so a change of wording or spacing in the module fails the row.
  const char* message;
  bool indexCreated;
};

// gtest picks this overload to print a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// Rows hold the pointer from c_str(), not a copy, so this string has to outlive them; a local in
// argCases() would leave them dangling.
const std::string kInvalidName = "zymbra:entrymap:InvalidFileName";

std::vector<ArgCase> argCases() {
  // Builds a change that replaces one input, counted from zero. The maker is captured by value and
  // runs only when the case does, so the table holds no arrays itself.
  auto set = [](int slot, auto make) {
    return [slot, make](std::vector<ArrayPtr>& in, const TempDir&) { in[slot] = make(); };
  };
  // The string is copied into the returned maker, because the row's temporary is gone by the time
  // the case runs.
  auto text = [](std::string s) { return [s] { return str(s); }; };
  auto number = [] { return num(3); };
  return {
      {"ElevenInputs", [](auto& in, auto&) { in.pop_back(); }, 2,
       "zymbra:entrymap:InvalidNumInputArg", "Twelve input arguments required.", false},
      {"ThirteenInputs", [](auto& in, auto&) { in.push_back(num(0)); }, 2,
       "zymbra:entrymap:InvalidNumInputArg", "Twelve input arguments required.", false},
      {"ElevenInputsBeforeThreeOutputs", [](auto& in, auto&) { in.pop_back(); }, 3,
       "zymbra:entrymap:InvalidNumInputArg", "Twelve input arguments required.", false},
      {"ThreeOutputs", [](auto&, auto&) {}, 3, "zymbra:entrymap:InvalidNumOutputArg",
       "Too many output arguments.", false},
      {"KindNotText", set(0, number), 2, "zymbra:entrymap:InvalidIndexerType",
       "Invalid indexer type.", false},
      {"KindTooLong", set(0, text(std::string(128, 'f'))), 2, "zymbra:entrymap:InvalidIndexerType",
       "Invalid indexer type.", false},
      {"KindInCapitals", set(0, text("FASTA")), 2, "zymbra:entrymap:UnknownIndexerType",
       "Unknown indexer type.", false},
      {"KindWithTrailingBlank", set(0, text("fasta ")), 2, "zymbra:entrymap:UnknownIndexerType",
       "Unknown indexer type.", false},
      {"KindBeforeInputPath",
       [](auto& in, auto&) {
         // Both the kind and the input path are wrong here; the kind's identifier is expected,
         // which fixes the order of the two checks.
         in[0] = str("fastx");
         in[1] = num(1);
       },
       2, "zymbra:entrymap:UnknownIndexerType", "Unknown indexer type.", false},
      {"InputPathNotText", set(1, number), 2, kInvalidName.c_str(), "Invalid input file name.",
       false},
      {"InputPathTooLong", set(1, text("/" + std::string(255, 'p'))), 2, kInvalidName.c_str(),
       "Invalid input file name.", false},
      {"InputMissing", [](auto& in, auto& d) { in[1] = str(d.file("missing.fa")); }, 2,
       "zymbra:entrymap:CannotOpenInFile", "Could not open input file.", false},
      {"InputIsADirectory", [](auto& in, auto& d) { in[1] = str(d.path()); }, 2,
       "zymbra:entrymap:CannotOpenInFile", "Could not open input file.", false},
      {"IndexPathNotText", set(2, number), 2, kInvalidName.c_str(), "Invalid index file name.",
       false},
      {"IndexInMissingFolder", [](auto& in, auto& d) { in[2] = str(d.file("no/such.idx")); }, 2,
       "zymbra:entrymap:CannotOpenIdxFile", "Could not open output index file.", false},
      {"KeyMarkerNotText", set(7, number), 2, "zymbra:entrymap:InvalidCommentPrefix",
       "Invalid comment prefix.", true},
      {"KeyMarkerTooLong", set(7, text(std::string(32768, 'k'))), 2,
       "zymbra:entrymap:InvalidCommentPrefix", "Invalid comment prefix.", true},
      {"CommentPrefixNotText", set(8, number), 2, "zymbra:entrymap:InvalidCommentPrefix",
       "Invalid comment prefix.", true},
      {"HeaderPrefixNotText", set(9, number), 2, "zymbra:entrymap:InvalidHeaderPrefix",
       "Invalid header prefix.", true},
      {"CommentBeforeHeaderPrefix",
       [](auto& in, auto&) {
         // Two bad prefixes in one call: the error must name the comment prefix, the one checked
         // first.
         in[8] = num(1);
         in[9] = num(1);
       },
       2, "zymbra:entrymap:InvalidCommentPrefix", "Invalid comment prefix.", true},
      {"EntryDelimiterNotText", set(11, number), 2, "zymbra:entrymap:InvalidEntryDelimiter",
       "Invalidentry delimiter.", true},
      {"EntryDelimiterOverflowsHeader", set(11, text(std::string(477, '/'))), 2,
       "zymbra:entrymap:InvalidEntryDelimiter", "Invalidentry delimiter.", true},
      {"FlatWithEmptyEntryDelimiter",
       [](auto& in, auto&) {
         // The kind is set along with the delimiter because the refusal of an empty delimiter is
         // tested for flat input.
         in[0] = str("flat");
         in[11] = str("");
       },
       2, "zymbra:entrymap:InvalidEntryDelimiter", "Invalidentry delimiter.", true},
  };
}

class EntryArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(EntryArgs, RaisesWithFilesClosed) {
  const ArgCase& c = GetParam();
  TempDir dir;
  IndexCall base;
  base.input = dir.write("in.fa", ">a\nAC\n");
  base.index = dir.file("in.idx");
  // The change is applied to this vector and not to base, so base.index still names the original
  // path when the checks below look for the file, even in the row that redirects the index.
  std::vector<ArrayPtr> in = base.inputs();
  c.change(in, dir);
  Outcome r = call("entrymap", c.outputs, std::move(in));
  EXPECT_EQ(r.identifier, c.identifier);
  EXPECT_EQ(r.message, c.message);
  // A refused call may hand back no output slots or null ones, but never a value.
  EXPECT_TRUE(r.outputs.empty() || r.out(0) == nullptr);
  EXPECT_EQ(fileExists(base.index), c.indexCreated);
  if (c.indexCreated) {
    EXPECT_EQ(fileSize(base.index), 0u);  // created, nothing written yet
  }
}

// The row's name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EntryArgs, ::testing::ValuesIn(argCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An input that opens but fails on read: /proc/self/mem opens as a regular file, and reading it
// at 0 (an address never mapped) fails with EIO. The index is left unfinished: its zero header.
TEST(EntryArgs, InputThatFailsOnReadIsNoOpenFailure) {
  TempDir dir;
  IndexCall call;
  call.input = "/proc/self/mem";
  call.index = dir.file("mem.idx");
  Outcome r = call.run();
  EXPECT_EQ(r.identifier, "zymbra:entrymap:CannotReadInFile");
  EXPECT_EQ(r.message, "Could not read input file.");
  // The first read is the look for a compressed input, before the index is created.
  EXPECT_FALSE(std::filesystem::exists(call.index));
}

// Input 3: its truncated low 8 bits are the header's width byte; 0 selects 4-byte offsets.
TEST(EntryArgs, OffsetWidthFromTheLowByte) {
  struct WidthCase {
    double input;
    int headerByte;
  };
  // The fraction is dropped toward zero before the low byte is taken: 2.7 gives 2 and -0.9 gives
  // 0. Then 257 is 0x101 and leaves 1, 256 leaves 0, and -1 has all bits set and leaves 255.
  const WidthCase cases[] = {{1, 1},    {0, 0},   {256, 0},  {0.4, 0},  {2.7, 2},
                             {-1, 255}, {257, 1}, {-0.9, 0}, {1e300, 0}};
  TempDir dir;
  IndexCall call;
  call.input = dir.write("in.fa", ">a\nAC\n>b\nG\n");
  call.index = dir.file("in.idx");
  for (const WidthCase& c : cases) {
    call.wide = c.input;
    Outcome r = call.run();
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.identifier;
    IndexFile f = readIndex(call.index);
    EXPECT_EQ(f.width, c.headerByte) << c.input;
    // Header, then the keys "a\n" and "b\n" in 4 bytes, then three offsets: 540 bytes when wide,
    // 528 when narrow. Any nonzero width byte, even 2 or 255, means 8-byte offsets. The path is
    // reused, so a narrow run after a wide one also shows that nothing of the longer file remains.
    EXPECT_EQ(f.bytes.size(), 512u + 4 + (c.headerByte ? 3 * 8 : 3 * 4)) << c.input;
    // The first entry takes 6 bytes and the second 5, so the boundaries are 0, 6 and the end at
    // 11.
    EXPECT_EQ(f.offsets, (std::vector<std::uint64_t>{0, 6, 11})) << c.input;
  }
}

TEST(EntryArgs, FlagsAreSetByAnyValueButZero) {
  TempDir dir;
  IndexCall call;
  call.input = dir.write("in.fa", ">a\nAC\n");
  call.index = dir.file("in.idx");
  // Unlike the width, a flag is not truncated first: 0.5 still sets it, and so does NaN, which
  // compares unequal to zero.
  for (double keys : {0.5, -1.0, std::nan("")}) {
    call.keys = keys;
    ASSERT_TRUE(call.run().ok());
    EXPECT_EQ(readIndex(call.index).keyListOffset, 512u) << keys;
  }
  call.keys = 0;
  ASSERT_TRUE(call.run().ok());
  EXPECT_EQ(readIndex(call.index).keyListOffset, 0u);
}

TEST(EntryArgs, OutputsOnlyForTheSlotsAskedFor) {
  TempDir dir;
  IndexCall call;
  call.input = dir.write("in.fa", ">a\nAC\n>b\nG\n");
  call.index = dir.file("in.idx");
  for (int n : {0, 1, 2}) {
    Outcome r = call.run(n);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out(0) != nullptr, n >= 1);
    EXPECT_EQ(r.out(1) != nullptr, n >= 2);
    // The value is read only when its slot was asked for, since the slot is null otherwise.
    if (n >= 1) {
      EXPECT_EQ(scalar(r.out(0)), 2);
    }
    if (n >= 2) {
      EXPECT_EQ(scalar(r.out(1)), 4);
    }
    IndexFile f = readIndex(call.index);  // complete whatever was asked
    EXPECT_EQ(f.entryCount, 2u);
    EXPECT_EQ(f.keys, (std::vector<std::string>{"a", "b"}));
  }
}

// Input 10 is read as its first character; an empty or non-character array must not be read
// past (a zero character stands in).
TEST(EntryArgs, FieldDelimiterThatIsEmptyOrNotText) {
  TempDir dir;
  IndexCall call;
  call.input = dir.write("in.fa", ">a\nAC\n");
  call.index = dir.file("in.idx");
  // The unary plus turns each lambda into a plain function pointer; the lambdas' own types differ
  // and could not share one list.
  for (auto make : {+[] { return str(""); }, +[] { return empty(); }, +[] { return num(9); }}) {
    std::vector<ArrayPtr> in = call.inputs();
    in[10] = make();
    // Qualified because the local variable named call hides the helper function.
    EXPECT_TRUE(test::call("entrymap", 2, std::move(in)).ok());
  }
}

TEST(EntryArgs, LongestEntryDelimiterFitsTheHeader) {
  TempDir dir;
  IndexCall call;
  call.input = dir.write("in.fa", ">a\nAC\n");
  call.index = dir.file("in.idx");
  // The delimiter starts at byte 34, so 476 characters end at 509 and leave 510 for the tab and
  // 511 for the zero byte. One more character is the refused case EntryDelimiterOverflowsHeader.
  call.entryDelimiter = std::string(476, '/');
  ASSERT_TRUE(call.run().ok());
  IndexFile f = readIndex(call.index);
  EXPECT_EQ(f.bytes.substr(34, 476), call.entryDelimiter);
  EXPECT_EQ(f.bytes[510], '\t');
  EXPECT_EQ(f.bytes[511], '\0');
  // The keys start right at 512, so the longest delimiter has not pushed into them.
  EXPECT_EQ(f.bytes.substr(512, 2), "a\n");
}

}  // namespace
}  // namespace seqseek::test
