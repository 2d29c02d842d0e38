// "bam2bam" and "sam2bam": the checks in order, the copy with and without a selection, FASTQ and
// FASTA text, stops, full disks, and what samtools reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// Four records on one reference, used by most tests below. Their positions (10, 5, none, 7) are
// not in coordinate order, and no two records share a sequence or quality text, so a reordered,
// lost or repeated record shows in the output. r3 is unmapped and has no CIGAR; r4 is one base
// shorter than the others.
constexpr const char kFourRecords[] =
    "@SQ\tSN:chr1\tLN:1000\n"
    "r1\t0\tchr1\t10\t60\t4M\t*\t0\t0\tACGT\tABCD\n"
    "r2\t16\tchr1\t5\t60\t4M\t*\t0\t0\tGGCA\tEEEE\n"
    "r3\t4\t*\t0\t0\t*\t*\t0\t0\tTTTT\tFFFF\n"
    "r4\t0\tchr1\t7\t60\t3M\t*\t0\t0\tACG\tGHI\n";

// Record lines of a SAM text.
std::string records(const std::string& sam) {
  std::string out;
  std::size_t at = 0;
  // Every line, the last one too, must end in a line feed. Without one, find gives npos, nl + 1
  // wraps to 0 and the walk starts again from the top.
  while (at < sam.size()) {
    std::size_t nl = sam.find('\n', at);
    if (sam[at] != '@') out += sam.substr(at, nl + 1 - at);
    at = nl + 1;
  }
  return out;
}

// The lines of the four-record fixture whose 1-based numbers are given.
std::string lines(std::initializer_list<int> numbers) {
  // The header is removed first, so number 1 is r1. The numbers must lie between 1 and 4, and the
  // lines come out in the order in which the numbers are given.
  std::string all = records(kFourRecords), out;
  for (int n : numbers) {
    std::size_t at = 0;
    // Skips n - 1 line feeds to reach line n: for 3 it moves past the ends of r1 and r2 and stops
    // at the start of r3.
    for (int i = 1; i < n; ++i) at = all.find('\n', at) + 1;
    out += all.substr(at, all.find('\n', at) + 1 - at);
  }
  return out;
}

// A path of exactly `length` characters inside dir, its folders made.
std::string pathOfLength(const TempDir& dir, std::size_t length, const std::string& suffix) {
  std::string path = dir.path();
  // Goes on while there is room for more than a slash, one name character and the suffix. With a
  // folder path of 20 characters, a length of 511 and ".sam", the parts are 200, 200 and 83
  // characters long, which brings the path to 221, 422 and then 506.
  while (path.size() + 1 + suffix.size() + 1 < length) {
    // A part stays at 200 characters because file systems commonly refuse a single name longer
    // than 255 bytes. The 2 taken off leaves room for the slash before this part and the one after
    // it.
    std::size_t part = std::min<std::size_t>(200, length - path.size() - suffix.size() - 2);
    path += '/';
    path.append(part, 'd');
    // A folder that already exists is not an error here, so several calls with the same dir can
    // share the long folders.
    std::filesystem::create_directory(path);
  }
  path += '/';
  // Fills what is left, which may be nothing: in the example above the path is 507 characters
  // after the slash, and the suffix alone completes the 511.
  path.append(length - path.size() - suffix.size(), 'f');
  path += suffix;
  EXPECT_EQ(path.size(), length);
  return path;
}

// Files that the conversion tests start from: the same four records as SAM text and as BAM, and a
// path for the output, which is not created here. googletest builds a new fixture for each test,
// so no test sees the output of another. The members are public because the functions in the error
// table are not members and reach them through a const reference.
class ConvertTest : public testing::Test {
 public:
  // Must stay the first member: members are initialised in the order of declaration, and the three
  // below use the folder.
  TempDir dir_;
  std::string sam_ = dir_.write("four.sam", kFourRecords);
  std::string bam_ = makeBam(dir_, "four", kFourRecords, false);
  std::string out_ = dir_.file("out");
};

// The shape is given apart from the values, so that empty selections of 0x0, 1x0 and 0x1, and a
// 2x2 matrix, can be built as well. The number of values has to be rows times cols.
ArrayPtr selection(std::vector<std::uint32_t> v, kvSize rows, kvSize cols) {
  return array<std::uint32_t>(v, rows, cols);
}
// An empty uint32 array, which selects every record, as the Empty cases further down check.
ArrayPtr noSelection() { return selection({}, 0, 0); }

class ConvertErrors : public ConvertTest,
                      public testing::WithParamInterface<ErrorCase<ConvertTest>> {};

TEST_P(ConvertErrors, RaisesItsIdentifierAndMessage) { expectRaises(GetParam(), *this); }

// Calls the command with all five arguments in their places. The default selection is built anew
// for every call, since the array is moved into the call. Cases that need a wrong number of
// arguments, or a name that is not text, call callAlignport directly.
Outcome bam2bam(const std::string& in, const char* inFormat, const std::string& out,
                const char* outFormat, ArrayPtr sel = noSelection(), int nargout = 0) {
  return callAlignport(nargout, str("bam2bam"), str(in), str(inFormat), str(out), str(outFormat),
                       std::move(sel));
}

// The record is unmapped and names no reference, so the absent @SQ line is the only thing to
// object to.
const std::string kNoSq = "@CO\tno references\nr1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n";
const std::string kNoRecords = "@SQ\tSN:chr1\tLN:1000\n";

// Error cases, in the order the checks run.
const ErrorCase<ConvertTest> kErrors[] = {
    {"Bam2bamFourInputs",
     [](const ConvertTest& t) {
       return callAlignport(0, str("bam2bam"), str(t.sam_), str("sam"), str(t.out_), str("sam"));
     },
     "zymbra:alignport:bam2bam:InvalidNumInputArg",
     "bam2bam: Invalid number of input arguments required."},
    {"Bam2bamOneOutput",
     [](const ConvertTest& t) { return bam2bam(t.sam_, "sam", t.out_, "sam", noSelection(), 1); },
     "zymbra:alignport:bam2bam:InvalidNumOutputArg", "bam2bam: Too many output arguments."},
    {"Bam2bamInputNameNotText",
     [](const ConvertTest& t) {
       return callAlignport(0, str("bam2bam"), num(1), str("sam"), str(t.out_), str("sam"),
                            noSelection());
     },
     "zymbra:alignport:InvalidFileName", "Invalid input file name."},
    {"Bam2bamInputName512",
     [](const ConvertTest& t) { return bam2bam(std::string(512, 'a'), "sam", t.out_, "sam"); },
     "zymbra:alignport:InvalidFileName", "Invalid input file name."},
    {"Bam2bamInputFormatInCapitals",
     [](const ConvertTest& t) { return bam2bam(t.sam_, "SAM", t.out_, "sam"); },
     "zymbra:alignport:InvalidFormatName", "Invalid input format."},
    {"Bam2bamInputFormatFastq",
     [](const ConvertTest& t) { return bam2bam(t.sam_, "fastq", t.out_, "sam"); },
     "zymbra:alignport:InvalidFormatName", "Invalid input format."},
    {"Bam2bamOutputNameNotText",
     [](const ConvertTest& t) {
       return callAlignport(0, str("bam2bam"), str(t.sam_), str("sam"), num(2), str("sam"),
                            noSelection());
     },
     "zymbra:alignport:InvalidFileName", "Invalid output file name."},
    {"Bam2bamOutputFormatFq",
     [](const ConvertTest& t) { return bam2bam(t.sam_, "sam", t.out_, "fq"); },
     "zymbra:alignport:InvalidFormatName", "Invalid output format."},
    {"Bam2bamOutputFormat64",
     [](const ConvertTest& t) {
       // The temporary string lives until the end of the full expression, so the pointer from
       // c_str() stays valid for the whole call.
       return bam2bam(t.sam_, "sam", t.out_, std::string(64, 's').c_str());
     },
     "zymbra:alignport:InvalidFormatName", "Invalid output format."},
    {"Bam2bamSelection2x2",
     [](const ConvertTest& t) {
       // The values are increasing and of the right type, so the shape alone is at fault.
       return bam2bam(t.sam_, "sam", t.out_, "sam", selection({1, 2, 3, 4}, 2, 2));
     },
     "zymbra:alignport:InvalidSize", "Third input argument must be a real vector."},
    {"Bam2bamSelectionThreeDimensions",
     [](const ConvertTest& t) {
       // Two of the three dimensions are 1, yet a third dimension is enough for the array not to
       // count as a vector.
       return bam2bam(t.sam_, "sam", t.out_, "sam",
                      ArrayPtr(rt::createArray(kvUINT32_CLASS, {1, 1, 2})));
     },
     "zymbra:alignport:InvalidSize", "Third input argument must be a real vector."},
    {"Bam2bamSelectionDouble",
     [](const ConvertTest& t) { return bam2bam(t.sam_, "sam", t.out_, "sam", num(1)); },
     "zymbra:alignport:InvalidType", "Third input argument must be uint32."},
    {"Bam2bamSelectionInt32",
     [](const ConvertTest& t) {
       // As wide as uint32 but signed: the class of the array is what counts, not the size of its
       // elements or the value.
       return bam2bam(t.sam_, "sam", t.out_, "sam", column<std::int32_t>({1}));
     },
     "zymbra:alignport:InvalidType", "Third input argument must be uint32."},
    {"Bam2bamMissingInput",
     [](const ConvertTest& t) { return bam2bam(t.dir_.file("none.sam"), "sam", t.out_, "sam"); },
     "zymbra:alignport:CannotOpenInFile", "Could not open SAM file."},
    {"Bam2bamSamTextReadAsBam",
     [](const ConvertTest& t) { return bam2bam(t.sam_, "bam", t.out_, "sam"); },
     "zymbra:alignport:CannotOpenInFile", "Could not open SAM file."},
    {"Bam2bamHeaderWithoutReferences",
     [](const ConvertTest& t) {
       // The input is SAM text, but bam2bam's message speaks of a BAM file. sam2bam says "SAM
       // file" for the same text further down.
       return bam2bam(t.dir_.write("nosq.sam", kNoSq), "sam", t.out_, "sam");
     },
     "zymbra:alignport:CorruptedHeaderSAMFile", "BAM file has a missing or corrupted header."},
    {"Bam2bamHeaderWithoutRecords",
     [](const ConvertTest& t) {
       return bam2bam(makeBam(t.dir_, "empty", kNoRecords, false), "bam", t.out_, "fastq");
     },
     "zymbra:alignport:CorruptedSAMFile", "BAM file is corrupted."},
    {"Bam2bamOutputFolderMissing",
     [](const ConvertTest& t) { return bam2bam(t.bam_, "bam", t.dir_.file("no/out.bam"), "bam"); },
     "zymbra:alignport:CannotOpenOutFile", "Could not create output file."},
    {"Bam2bamFastaFolderMissing",
     [](const ConvertTest& t) { return bam2bam(t.bam_, "bam", t.dir_.file("no/out.fa"), "fasta"); },
     "zymbra:alignport:CannotOpenOutFile", "Could not create output file."},
    {"Bam2bamSamOnFullDisk",
     [](const ConvertTest& t) { return bam2bam(t.sam_, "sam", "/dev/full", "sam"); },
     "zymbra:alignport:CannotWriteBAMFile", "Cannot write into output file."},
    {"Bam2bamBamOnFullDisk",
     [](const ConvertTest& t) { return bam2bam(t.bam_, "bam", "/dev/full", "bam"); },
     "zymbra:alignport:CannotWriteBAMFile", "Cannot write into output file."},
    {"Bam2bamFastqOnFullDisk",
     [](const ConvertTest& t) { return bam2bam(t.bam_, "bam", "/dev/full", "fastq"); },
     "zymbra:alignport:CannotWriteBAMFile", "Cannot write into output file."},
    {"Bam2bamFastaSelectionOnFullDisk",
     [](const ConvertTest& t) {
       // /dev/full can be opened but fails every write with "no space left". One selected record
       // is only a few bytes, which a buffered writer may pass on no sooner than at the final
       // flush or close, so an error at that point has to be reported too.
       return bam2bam(t.bam_, "bam", "/dev/full", "fasta", column<std::uint32_t>({2}));
     },
     "zymbra:alignport:CannotWriteBAMFile", "Cannot write into output file."},
    {"Sam2bamOneInput",
     [](const ConvertTest& t) { return callAlignport(0, str("sam2bam"), str(t.sam_)); },
     "zymbra:alignport:sam2bam:InvalidNumInputArg",
     "sam2bam: Invalid number of input arguments required."},
    {"Sam2bamOneOutput",
     [](const ConvertTest& t) {
       return callAlignport(1, str("sam2bam"), str(t.sam_), str(t.out_));
     },
     "zymbra:alignport:sam2bam:InvalidNumOutputArg", "sam2bam: Too many output arguments."},
    {"Sam2bamSamNameNotText",
     [](const ConvertTest& t) { return callAlignport(0, str("sam2bam"), num(3), str(t.out_)); },
     "zymbra:alignport:InvalidFileName", "Invalid SAM file name."},
    {"Sam2bamBamName512BeforeTheSamFileIsOpened",
     [](const ConvertTest& t) {
       // Both names are bad: the SAM file does not exist and the BAM name is too long. Getting the
       // name error shows that both names are checked before any file is opened.
       return callAlignport(0, str("sam2bam"), str(t.dir_.file("none.sam")),
                            str(std::string(512, 'b')));
     },
     "zymbra:alignport:InvalidFileName", "Invalid BAM file name."},
    {"Sam2bamMissingSam",
     [](const ConvertTest& t) {
       return callAlignport(0, str("sam2bam"), str(t.dir_.file("none.sam")), str(t.out_));
     },
     "zymbra:alignport:CannotOpenInFile", "Could not open SAM file."},
    {"Sam2bamHeaderWithoutReferences",
     [](const ConvertTest& t) {
       return callAlignport(0, str("sam2bam"), str(t.dir_.write("nosq.sam", kNoSq)), str(t.out_));
     },
     "zymbra:alignport:CorruptedHeaderSAMFile", "SAM file has a missing or corrupted header."},
    {"Sam2bamHeaderWithoutRecords",
     [](const ConvertTest& t) {
       return callAlignport(0, str("sam2bam"), str(t.dir_.write("e.sam", kNoRecords)), str(t.out_));
     },
     "zymbra:alignport:CorruptedSAMFile", "SAM file is corrupted."},
    {"Sam2bamOutputFolderMissing",
     [](const ConvertTest& t) {
       return callAlignport(0, str("sam2bam"), str(t.sam_), str(t.dir_.file("no/x.bam")));
     },
     "zymbra:alignport:CannotOpenOutFile", "Could not create new BAM file."},
    {"Sam2bamOnFullDisk",
     [](const ConvertTest& t) {
       return callAlignport(0, str("sam2bam"), str(t.sam_), str("/dev/full"));
     },
     "zymbra:alignport:CannotWriteBAMFile", "Cannot write into output file."},
};

INSTANTIATE_TEST_SUITE_P(ConvertTest, ConvertErrors, testing::ValuesIn(kErrors), CaseName());

// One selection and what it must give. With badIndex set, the call fails, but the lines in
// expected must have been written before the error.
struct SelectionCase {
  const char* name;
  std::vector<std::uint32_t> entries;
  kvSize rows, cols;
  std::string expected;  // record lines written
  bool badIndex;
};

// FASTA text of SAM record lines: the name and the sequence of each.
std::string fastaOf(const std::string& samLines) {
  // An empty text gives an empty text, which suits the case that selects nothing. Each line needs
  // at least ten columns, since the sequence is the tenth.
  std::string fasta;
  std::size_t at = 0;
  while (at < samLines.size()) {
    const std::size_t nl = samLines.find('\n', at);
    std::vector<std::string> fields;
    std::size_t f = at;
    while (f < nl) {
      // The last column has no tab after it, so the search would run on into the next line or give
      // npos; the smaller value ends the column at the line feed.
      std::size_t tab = std::min(samLines.find('\t', f), nl);
      fields.push_back(samLines.substr(f, tab - f));
      f = tab + 1;
    }
    fasta += '>';
    fasta += fields[0];
    fasta += '\n';
    fasta += fields[9];
    fasta += '\n';
    at = nl + 1;
  }
  return fasta;
}

class ConvertSelection : public ConvertTest, public testing::WithParamInterface<SelectionCase> {};

// The same walk for every output format: the records written, and BadIndex after its record.
TEST_P(ConvertSelection, WritesTheSelectedRecords) {
  const SelectionCase& c = GetParam();
  for (const char* format : {"sam", "bam", "fasta"}) {
    // The output path is the same for the three formats, so each call has to replace what the one
    // before it wrote.
    Outcome o = bam2bam(bam_, "bam", out_, format, selection(c.entries, c.rows, c.cols));
    EXPECT_EQ(o.identifier, c.badIndex ? "zymbra:alignport:BadIndex" : "") << format;
    if (c.badIndex) {
      EXPECT_EQ(o.message, "Index is not positive, unique and monotonic increasing.");
    }
    const std::string f(format);
    // BAM is compressed, so samtools turns it back into text. This also requires the file to be
    // readable after a BadIndex error.
    const std::string written = f == "bam" ? samtoolsView(out_) : readFile(out_);
    const std::string expected = f == "fasta" ? fastaOf(c.expected) : c.expected;
    EXPECT_EQ(written, expected) << format;
  }
}

// The expected lines fit one pass over the file that holds each record number against the current
// entry. An entry already passed writes the record at hand and then fails: {3, 3} writes 3, meets
// the second 3 at record 4, writes that and stops; {2, 1} writes 2 and 3. An entry past the end is
// no error, and it hides what follows: {5, 2} writes nothing and succeeds, as the 2 is never
// reached.
INSTANTIATE_TEST_SUITE_P(
    ConvertTest, ConvertSelection,
    testing::Values(SelectionCase{"Empty0x0", {}, 0, 0, lines({1, 2, 3, 4}), false},
                    SelectionCase{"Empty1x0", {}, 1, 0, lines({1, 2, 3, 4}), false},
                    SelectionCase{"Empty0x1", {}, 0, 1, lines({1, 2, 3, 4}), false},
                    SelectionCase{"TwoFiveOnFour", {2, 5}, 2, 1, lines({2}), false},
                    SelectionCase{"ThreeThree", {3, 3}, 1, 2, lines({3, 4}), true},
                    SelectionCase{"Zero", {0}, 1, 1, lines({1}), true},
                    SelectionCase{"FiveTwoOnFour", {5, 2}, 2, 1, "", false},
                    SelectionCase{"FirstAndLast", {1, 4}, 1, 2, lines({1, 4}), false},
                    SelectionCase{"Decreasing", {2, 1}, 2, 1, lines({2, 3}), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConvertTest, SamOutputHasRecordsOnlyAndBamOutputTheHeader) {
  const std::string sample = dataFile("convert_sample.sam");
  ASSERT_TRUE(bam2bam(sample, "sam", out_, "sam").ok());
  EXPECT_EQ(readFile(out_), records(readFile(sample)));

  const std::string bam = dir_.file("copy.bam");
  ASSERT_TRUE(bam2bam(sample, "sam", bam, "bam").ok());
  EXPECT_EQ(samtoolsView(bam), records(readFile(sample)));
  // --no-PG keeps samtools from adding its own @PG line, which holds the command line and would
  // differ between the two files.
  EXPECT_EQ(capture("samtools view --no-PG -H " + shellQuote(bam)),
            capture("samtools view --no-PG -H " + shellQuote(sample)));
  EXPECT_EQ(run("samtools quickcheck " + shellQuote(bam)), 0);
}

TEST_F(ConvertTest, Sam2bamCopiesHeaderAndRecordsThatSamtoolsReads) {
  const std::string sample = dataFile("convert_sample.sam");
  const std::string bam = dir_.file("sample.bam");
  ASSERT_TRUE(callAlignport(0, str("sam2bam"), str(sample), str(bam)).ok());
  EXPECT_EQ(run("samtools quickcheck " + shellQuote(bam)), 0);
  EXPECT_EQ(samtoolsView(bam), records(readFile(sample)));
  EXPECT_EQ(capture("samtools view --no-PG -H " + shellQuote(bam)),
            capture("samtools view --no-PG -H " + shellQuote(sample)));

  // One short record with an optional tag, written over the larger file from above, so anything
  // left of the old content would show.
  const std::string one = "@SQ\tSN:c\tLN:50\nq\t0\tc\t3\t9\t2M\t*\t0\t0\tAC\tII\tNM:i:0\n";
  ASSERT_TRUE(callAlignport(0, str("sam2bam"), str(dir_.write("one.sam", one)), str(bam)).ok());
  EXPECT_EQ(samtoolsView(bam), records(one));
}

// A damaged record after the first ends the copy with an error, never with a success that hides
// the records lost. Read on one thread, the records before it stay in the output (worker threads
// parse text in blocks, so there the block holding the damage is lost as a whole).
// Records whose RNAME the header lacks are stored as unmapped, and counted in one warning line;
// with every RNAME known (or "*") there is no warning.
TEST_F(ConvertTest, Sam2bamWarnsOfReferencesNotInTheHeader) {
  const std::string sam =
      dir_.write("unknown.sam", std::string(kFourRecords) +
                                    "r5\t0\tchrZ\t3\t60\t4M\t*\t0\t0\tACGT\tABCD\n"
                                    "r6\t16\tchrY\t8\t60\t4M\t*\t0\t0\tACGT\tABCD\n");
  Outcome o = callAlignport(0, str("sam2bam"), str(sam), str(out_));
  ASSERT_TRUE(o.ok()) << o.identifier;
  // Two different unknown names still make a single line, which counts records.
  EXPECT_EQ(o.console,
            "sam2bam: Warning: 2 records name a reference that is not in the header; they are "
            "stored as unmapped.\n");
  const std::string view = samtoolsView(out_);
  // The unmapped bit 4 is added to the FLAG, so 0 becomes 4 and 16 becomes 20. RNAME becomes "*"
  // while the position stays.
  EXPECT_NE(view.find("r5\t4\t*\t3\t"), std::string::npos) << view;
  EXPECT_NE(view.find("r6\t20\t*\t8\t"), std::string::npos) << view;
  // r3 has "*" as its reference and must not be counted.
  o = callAlignport(0, str("sam2bam"), str(sam_), str(out_));
  ASSERT_TRUE(o.ok()) << o.identifier;
  EXPECT_EQ(o.console, "");
}

TEST_F(ConvertTest, ReadErrorAfterTheFirstRecordIsReported) {
  ScopedEnv oneThread("ZUL_THREADS", "1");
  // r5 has a position that is not a number, and r6 after it is intact. If the copy skipped the
  // damage and went on, r6 would appear in the output.
  const std::string badSam =
      dir_.write("bad.sam", std::string(kFourRecords) +
                                "r5\t0\tchr1\tnot-a-position\t60\t4M\t*\t0\t0\tACGT\tABCD\n" +
                                "r6\t0\tchr1\t20\t60\t4M\t*\t0\t0\tACGT\tABCD\n");
  const std::string bam = dir_.file("bad.bam");
  Outcome o = callAlignport(0, str("sam2bam"), str(badSam), str(bam));
  EXPECT_EQ(o.identifier, "zymbra:alignport:CorruptedSAMFile");
  EXPECT_EQ(o.message, "SAM file is corrupted.");
  EXPECT_EQ(samtoolsView(bam), records(kFourRecords));

  // fastq has to come last, because the check after the loop reads what that round left in out_.
  for (const char* format : {"sam", "fastq"}) {
    o = bam2bam(badSam, "sam", out_, format);
    EXPECT_EQ(o.identifier, "zymbra:alignport:CorruptedSAMFile") << format;
    EXPECT_EQ(o.message, "BAM file is corrupted.") << format;
  }
  EXPECT_EQ(readFile(out_).substr(0, 8), "@r1\nACGT");

  // A BAM cut inside its records: the copy fails instead of converting the part it could read.
  const std::string big = makeBam(
      dir_, "big",
      std::string(kNoRecords) +
          [] {
            // Each BAM record has 36 fixed bytes, so 3000 of them exceed 108,000 bytes and need
            // more than one BGZF block, which holds at most 64 KiB. The positions run from 1 to
            // 900 and start again, staying within the reference length of 1000.
            std::string lines;
            for (int i = 0; i < 3000; ++i)
              lines += "q" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i % 900) +
                       "\t60\t4M\t*\t0\t0\tACGT\tABCD\n";
            return lines;
          }(),
      false);
  const std::string cut = dir_.write("cut.bam", readFile(big).substr(0, fileSize(big) / 2));
  o = bam2bam(cut, "bam", out_, "sam");
  EXPECT_EQ(o.identifier, "zymbra:alignport:CorruptedSAMFile");
  EXPECT_EQ(o.message, "BAM file is corrupted.");

  // With several workers only the error is checked, not the output, since how many records come
  // before it depends on how the text was split into blocks.
  ScopedEnv workers("ZUL_THREADS", "4");
  EXPECT_EQ(callAlignport(0, str("sam2bam"), str(badSam), str(bam)).identifier,
            "zymbra:alignport:CorruptedSAMFile");
  EXPECT_EQ(bam2bam(cut, "bam", out_, "bam").identifier, "zymbra:alignport:CorruptedSAMFile");
}

TEST_F(ConvertTest, NamesOf511CharactersAreAccepted) {
  // 511 is the longest name accepted; the error cases above show 512 refused. The input and both
  // outputs are at the limit here.
  const std::string sam = pathOfLength(dir_, 511, ".sam");
  std::filesystem::copy_file(sam_, sam);
  const std::string bam = pathOfLength(dir_, 511, ".bam");
  ASSERT_TRUE(callAlignport(0, str("sam2bam"), str(sam), str(bam)).ok());
  EXPECT_EQ(samtoolsView(bam), records(kFourRecords));
  const std::string fq = pathOfLength(dir_, 511, ".fq");
  ASSERT_TRUE(bam2bam(sam, "sam", fq, "fastq").ok());
  EXPECT_TRUE(fileExists(fq));
  // One more character makes 512. No such file exists, but the length is refused first.
  EXPECT_EQ(callAlignport(0, str("sam2bam"), str(sam + "x"), str(bam)).message,
            "Invalid SAM file name.");
}

// Sequences and qualities as stored (no reverse complement), absent qualities as spaces, odd
// and empty reads, and a read longer than 4095 bases written whole.
TEST_F(ConvertTest, FastqAndFastaText) {
  const std::string longSeq(5001, 'G');
  const std::string longQual(5001, '5');
  // Each record covers one point. "rev" would read CGTT if it were complemented. "odd" leaves half
  // a byte unused, as BAM packs two bases in a byte, and its qualities include both ends of the
  // range, "!" and "~". "codes" uses letters other than A, C, G, T and N. The reference is 100000
  // long so that the 5001 bases placed at 9 fit.
  const std::string sam = std::string("@SQ\tSN:chr1\tLN:100000\n") +
                          "rev\t16\tchr1\t5\t60\t4M\t*\t0\t0\tAACG\tABCD\n"
                          "noqual\t0\tchr1\t6\t60\t3M\t*\t0\t0\tACG\t*\n"
                          "odd\t0\tchr1\t7\t60\t5M\t*\t0\t0\tNACGT\t!!!!~\n"
                          "empty\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n"
                          "long\t0\tchr1\t9\t60\t5001M\t*\t0\t0\t" +
                          longSeq + "\t" + longQual +
                          "\n"
                          "codes\t0\tchr1\t9\t60\t6M\t*\t0\t0\tMRWSYK\tIIIIII\n";
  const std::string bam = makeBam(dir_, "fx", sam, false);
  ASSERT_TRUE(bam2bam(bam, "bam", out_, "fastq").ok());
  EXPECT_EQ(readFile(out_),
            "@rev\nAACG\n+\nABCD\n@noqual\nACG\n+\n   \n@odd\nNACGT\n+\n!!!!~\n"
            "@empty\n\n+\n\n@long\n" +
                longSeq + "\n+\n" + longQual + "\n@codes\nMRWSYK\n+\nIIIIII\n");
  ASSERT_TRUE(bam2bam(sam_, "sam", out_, "fasta").ok());
  EXPECT_EQ(readFile(out_), ">r1\nACGT\n>r2\nGGCA\n>r3\nTTTT\n>r4\nACG\n");
}

// A stop at the third poll: two records written, the output closed and readable as written.
TEST_F(ConvertTest, StopLeavesTheOutputClosedAsWritten) {
  // Two records for a setting of 3, and none for 1 below, fit one poll before each record. The
  // count starts again with every call, as each of the calls here stops at the same place.
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "3");
  Outcome o = callAlignport(0, str("sam2bam"), str(sam_), str(out_));
  EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  EXPECT_EQ(o.message, "Operation terminated by user.");
  EXPECT_EQ(samtoolsView(out_), lines({1, 2}));
  o = bam2bam(bam_, "bam", out_, "bam");
  EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  EXPECT_EQ(samtoolsView(out_), lines({1, 2}));
  o = bam2bam(bam_, "bam", out_, "sam");
  EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  EXPECT_EQ(readFile(out_), lines({1, 2}));
  // Records that are passed over count as well: record 1 is skipped, record 2 is written and the
  // stop comes at record 3, so one record is in the output rather than two.
  o = bam2bam(bam_, "bam", out_, "fasta", column<std::uint32_t>({2, 3, 4}));
  EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  EXPECT_EQ(readFile(out_), ">r2\nGGCA\n");
  ScopedEnv first("ZUL_INTERRUPT_AFTER", "1");
  o = callAlignport(0, str("sam2bam"), str(sam_), str(out_));
  EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  // Even with no record written, the file must have its header and its end marker, which is what
  // quickcheck looks for.
  EXPECT_EQ(run("samtools quickcheck " + shellQuote(out_)), 0);
  EXPECT_EQ(samtoolsView(out_), "");
}

}  // namespace
}  // namespace seqseek::test::alignport
