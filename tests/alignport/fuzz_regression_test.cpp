// Inputs found by fuzzing the conversions, each with what the call must do.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// A header with a zero byte in its first line (every header line still starts with "@"). htslib
// first lists only the references after the line that holds it (chr2), and learns chr1 when a
// record names it, so that record's reference number lies past the header the output was opened
// with.
using namespace std::string_literals;

const std::string kZeroInHeader = "@HD\tVN:1.6\0@SQ\tSN:chr1\tLN:100\n"s +
                                  "@SQ\tSN:chr2\tLN:100\n"
                                  "r1\t0\tchr2\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n"
                                  "r2\t0\tchr1\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n";

// A zero byte inside a comment line: htslib ends the line there and takes the rest of it as a
// line of its own that is no header line, a header that a BAM cannot carry.
const std::string kZeroInComment =
    "@SQ\tSN:chr1\tLN:100\n@CO\tnote\0rd\n"s + "r1\t0\tchr1\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n";

// A zero byte just before a line end leaves an empty line in the header.
const std::string kZeroBeforeLineEnd =
    "@SQ\tSN:c\tLN:9\0\n"s + "r\t0\tc\t1\t9\t4M\t*\t0\t0\tACGT\tIIII\n";

struct Case {
  const char* name;
  const std::string* sam;
  const char* service;
  const char* outFormat;   // bam2bam's output format
  const char* identifier;  // empty: the call succeeds
  const char* message;
};

const Case kCases[] = {
    // A BAM whose records point past its reference list cannot be read back: refused.
    {"Sam2bam", &kZeroInHeader, "sam2bam", "", "zymbra:alignport:CannotWriteBAMFile",
     "Cannot write into output file."},
    {"Bam2bamToBam", &kZeroInHeader, "bam2bam", "bam", "zymbra:alignport:CannotWriteBAMFile",
     "Cannot write into output file."},
    // SAM text would have to name a reference its header lacks.
    {"Bam2bamToSam", &kZeroInHeader, "bam2bam", "sam", "zymbra:alignport:CannotWriteBAMFile",
     "Cannot write into output file."},
    // FASTQ names no reference: every record is written.
    {"Bam2bamToFastq", &kZeroInHeader, "bam2bam", "fastq", "", ""},
    // The header is refused before anything is written, whatever the output.
    {"Sam2bamCommentCut", &kZeroInComment, "sam2bam", "", "zymbra:alignport:CorruptedHeaderSAMFile",
     "SAM file has a missing or corrupted header."},
    {"Bam2bamCommentCut", &kZeroInComment, "bam2bam", "fastq",
     "zymbra:alignport:CorruptedHeaderSAMFile", "BAM file has a missing or corrupted header."},
    {"Sam2bamEmptyLineLeft", &kZeroBeforeLineEnd, "sam2bam", "",
     "zymbra:alignport:CorruptedHeaderSAMFile", "SAM file has a missing or corrupted header."},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FuzzRegression : public testing::TestWithParam<Case> {};

TEST_P(FuzzRegression, ZeroByteInHeader) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string sam = dir.write("in.sam", *c.sam);
  const std::string out = dir.file("out");
  Outcome r = std::string(c.service) == "sam2bam"
                  ? callAlignport(0, str("sam2bam"), str(sam), str(out))
                  : callAlignport(0, str("bam2bam"), str(sam), str("sam"), str(out),
                                  str(c.outFormat), column<std::uint32_t>({}));
  EXPECT_EQ(r.identifier, c.identifier);
  EXPECT_EQ(r.message, c.message);
  if (r.ok()) {
    EXPECT_EQ(readFile(out), "@r1\nACGT\n+\nIIII\n@r2\nACGT\n+\nIIII\n");
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzRegressionTest, FuzzRegression, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test::alignport
