// "getheader": the header text, the names and the lengths of a BAM file's references.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// Reads the cell by linear index, so an n-by-1 column gives its texts from top to bottom and an
// empty one gives an empty list.
std::vector<std::string> cellTexts(const kvArray* cell) {
  std::vector<std::string> texts;
  for (kvSize i = 0; i < kvGetNumberOfElements(cell); ++i)
    texts.push_back(text(kvGetCell(cell, i)));
  return texts;
}

// The header lines of a SAM fixture.
std::string headerLines(const std::string& sam) {
  std::string lines;
  std::size_t start = 0;
  // Stops at the first line that does not start with @, which is the first record. Header lines
  // must end in a line feed, because nl + 1 is both the end of the copied piece, line feed
  // included, and the start of the next line.
  while (start < sam.size() && sam[start] == '@') {
    std::size_t nl = sam.find('\n', start);
    lines += sam.substr(start, nl + 1 - start);
    start = nl + 1;
  }
  return lines;
}

// gtest builds a new fixture object for each test, so each gets its own directory and the file
// names can repeat between tests.
class HeaderTest : public testing::Test {
 protected:
  TempDir dir_;
};

// The BAM is made without an index, as getheader is given nothing but the BAM path. Names and
// lengths must follow the order of the header's reference lines.
TEST_F(HeaderTest, ThreeReferencesInHeaderOrder) {
  std::string sam = readFile(dataFile("core_three_refs.sam"));
  std::string bam = makeBam(dir_, "three", sam, false);
  Outcome o = callAlignport(3, str("getheader"), str(bam));
  ASSERT_TRUE(o.ok()) << o.identifier;
  ASSERT_EQ(o.outputs.size(), 3u);
  EXPECT_EQ(kvGetClassID(o.out(0)), kvCHAR_CLASS);
  EXPECT_EQ(text(o.out(0)), headerLines(sam));
  EXPECT_EQ(kvGetClassID(o.out(1)), kvCELL_CLASS);
  EXPECT_EQ(dims(o.out(1)), (std::vector<kvSize>{3, 1}));
  EXPECT_EQ(cellTexts(o.out(1)), (std::vector<std::string>{"chrA", "chrB", "chrC"}));
  EXPECT_EQ(kvGetClassID(o.out(2)), kvUINT32_CLASS);
  EXPECT_EQ(dims(o.out(2)), (std::vector<kvSize>{3, 1}));
  EXPECT_EQ(values<std::uint32_t>(o.out(2)), (std::vector<std::uint32_t>{1500, 800, 2500}));
}

// The first command lets samtools add its own @PG line to the stored header; --no-PG in the second
// keeps it from adding another for the printing itself. The last check makes sure that the stored
// line is really there.
TEST_F(HeaderTest, TextAsStoredInAFileSamtoolsWrote) {
  std::string bam = dir_.file("peer.bam");
  ASSERT_EQ(run(shell({"samtools", "view", "-b", "-o", bam, dataFile("core_three_refs.sam")})), 0);
  Outcome o = callAlignport(1, str("getheader"), str(bam));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(text(o.out(0)), capture(shell({"samtools", "view", "--no-PG", "-H", bam})));
  EXPECT_NE(text(o.out(0)).find("@PG\tID:samtools"), std::string::npos);
}

// Two ways to have no references: a header that lists none, and SAM text with no header lines at
// all, whose header text must be empty. Both columns keep the shape 0 by 1, not 0 by 0.
TEST_F(HeaderTest, NoReferencesGiveEmptyColumns) {
  std::string sam = readFile(dataFile("core_no_refs.sam"));
  for (const std::string& bam :
       {makeBam(dir_, "none", sam, false),
        makeBam(dir_, "bare", "u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n", false)}) {
    Outcome o = callAlignport(3, str("getheader"), str(bam));
    ASSERT_TRUE(o.ok()) << o.identifier;
    EXPECT_EQ(text(o.out(0)), bam.ends_with("none.bam") ? headerLines(sam) : "");
    EXPECT_EQ(kvGetClassID(o.out(1)), kvCELL_CLASS);
    EXPECT_EQ(dims(o.out(1)), (std::vector<kvSize>{0, 1}));
    EXPECT_EQ(kvGetClassID(o.out(2)), kvUINT32_CLASS);
    EXPECT_EQ(dims(o.out(2)), (std::vector<kvSize>{0, 1}));
  }
}

// Asking for n outputs must fill the first n and leave the rest null; asking for none leaves even
// output 0 null.
TEST_F(HeaderTest, OutputsOnlyAsAskedFor) {
  std::string bam = makeBam(dir_, "three", readFile(dataFile("core_three_refs.sam")), false);
  for (int outputCount : {0, 1, 2}) {
    Outcome o = callAlignport(outputCount, str("getheader"), str(bam));
    ASSERT_TRUE(o.ok()) << o.identifier;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.out(i) != nullptr, i < outputCount) << outputCount;
  }
}

TEST_F(HeaderTest, PathsUpTo511Bytes) {
  std::string bam = makeBam(dir_, "three", readFile(dataFile("core_three_refs.sam")), false);
  // A path of exactly 511 bytes works; one of 512 does not fit the buffer.
  std::string folder = dir_.file(std::string(250, 'd'));
  std::filesystem::create_directory(folder);
  std::string prefix = folder + "/";
  // The 4 is the length of ".bam". The long folder name takes up part of the path because file
  // systems commonly limit a single name to 255 bytes.
  std::string path511 = prefix + std::string(511 - prefix.size() - 4, 'f') + ".bam";
  ASSERT_EQ(path511.size(), 511u);
  std::filesystem::copy_file(bam, path511);
  Outcome o = callAlignport(2, str("getheader"), str(path511));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(dims(o.out(1)), (std::vector<kvSize>{3, 1}));
  // No file of this name is created, yet the error is InvalidFileName and not CannotOpenInFile:
  // the length is refused before the file is opened.
  o = callAlignport(1, str("getheader"), str(prefix + std::string(512 - prefix.size(), 'f')));
  EXPECT_EQ(o.identifier, "zymbra:alignport:InvalidFileName");
  EXPECT_EQ(o.message, "Invalid BAM file name.");
}

// Takes the directory from HeaderTest and the case from gtest's parameter interface. The cases are
// built before a directory exists, so each call receives it as an argument.
class HeaderCaseTest : public HeaderTest, public testing::WithParamInterface<ErrorCase<TempDir>> {};

// The files a case names: "three.bam" is a good BAM.
TEST_P(HeaderCaseTest, Raises) {
  // The same files are laid out for each case. missing.bam is not among them, and the cases that
  // name it rely on that.
  makeBam(dir_, "three", readFile(dataFile("core_three_refs.sam")), false);
  dir_.write("text.sam", readFile(dataFile("core_three_refs.sam")));
  dir_.write("empty.bam", "");
  expectRaises(GetParam(), dir_);
}

const ErrorCase<TempDir> kCases[] = {
    {"TwoInputs",
     [](const TempDir& dir) {
       return callAlignport(1, str("getheader"), str(dir.file("three.bam")), str("extra"));
     },
     "zymbra:alignport:getheader:InvalidNumInputArg",
     "getheader: Invalid number of input arguments required."},
    {"InputCountBeforeOutputCount",
     [](const TempDir& dir) {
       // Both counts are wrong here, and the error must be the one about the inputs.
       return callAlignport(4, str("getheader"), str(dir.file("three.bam")), str("extra"));
     },
     "zymbra:alignport:getheader:InvalidNumInputArg",
     "getheader: Invalid number of input arguments required."},
    {"FourOutputs",
     [](const TempDir& dir) {
       // The file does not exist either, so this also shows that the output count is checked
       // before the file is opened.
       return callAlignport(4, str("getheader"), str(dir.file("missing.bam")));
     },
     "zymbra:alignport:getheader:InvalidNumOutputArg", "getheader: Too many output arguments."},
    {"PathNotText", [](const TempDir&) { return callAlignport(1, str("getheader"), num(1)); },
     "zymbra:alignport:InvalidFileName", "Invalid BAM file name."},
    {"Missing",
     [](const TempDir& dir) {
       return callAlignport(1, str("getheader"), str(dir.file("missing.bam")));
     },
     "zymbra:alignport:CannotOpenInFile", "Could not open BAM file."},
    {"MissingWithNoOutputs",
     [](const TempDir& dir) {
       // Asking for no outputs does not skip the work: the file is still opened and its absence
       // reported.
       return callAlignport(0, str("getheader"), str(dir.file("missing.bam")));
     },
     "zymbra:alignport:CannotOpenInFile", "Could not open BAM file."},
    {"SamTextIsNoBam",
     [](const TempDir& dir) {
       // The text is a valid SAM file, but getheader takes BAM alone and reports it just like a
       // file that is missing.
       return callAlignport(3, str("getheader"), str(dir.file("text.sam")));
     },
     "zymbra:alignport:CannotOpenInFile", "Could not open BAM file."},
    {"EmptyFile",
     [](const TempDir& dir) {
       return callAlignport(1, str("getheader"), str(dir.file("empty.bam")));
     },
     "zymbra:alignport:CannotOpenInFile", "Could not open BAM file."}};

INSTANTIATE_TEST_SUITE_P(Failures, HeaderCaseTest, testing::ValuesIn(kCases), CaseName());

}  // namespace
}  // namespace seqseek::test::alignport
