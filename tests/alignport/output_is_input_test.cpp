// An output that names an input of the same call (the same path, a symbolic link or a hard
// link to it) is refused before anything is created or truncated: every file stays as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// The mapped r1 stands before the unmapped r2, which is coordinate order, so the BAM made from
// this can be indexed. r2 is also the one record that an unaligned export must find.
const std::string kSam =
    "@SQ\tSN:chr1\tLN:1000\n"
    "r1\t0\tchr1\t10\t60\t4M\t*\t0\t0\tACGT\tABCD\n"
    "r2\t4\t*\t0\t0\t*\t*\t0\t0\tTTTT\tFFFF\n";

// The files of a case: a SAM file, its BAM (sorted) with a BAI, and links to both.
struct Files {
  // Full paths, except that dir is the folder itself. The links exist so that a case can name one
  // file by two different paths.
  std::string dir, sam, bam, bai, samLink, bamLink, bamHardLink;
};

// What the folder holds: each name with its bytes, or a link's target.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // A symbolic link is recorded by its target and not by the bytes behind it, so a link replaced
    // by a regular file shows up as a change. A newly created file shows up as an extra name.
    files[name] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string()
                                 : readFile(e.path().string());
  }
  return files;
}

class OutputIsInputTest : public testing::Test,
                          public testing::WithParamInterface<ErrorCase<Files>> {
 protected:
  void SetUp() override {
    f_.dir = dir_.path();
    f_.sam = dir_.write("in.sam", kSam);
    // makeBam writes in.sam again with the same text, so f_.sam still holds kSam.
    f_.bam = makeBam(dir_, "in", kSam);
    f_.bai = baiOf(f_.bam);
    f_.samLink = dir_.file("link.sam");
    f_.bamLink = dir_.file("link.bam");
    f_.bamHardLink = dir_.file("hard.bam");
    std::filesystem::create_symlink(f_.sam, f_.samLink);
    std::filesystem::create_symlink(f_.bam, f_.bamLink);
    // A hard link must have an existing file to refer to, so it comes after makeBam. Unlike the
    // symbolic links it has no target to resolve: it is a second name of the same file, and
    // comparing resolved paths would not reveal that.
    std::filesystem::create_hard_link(f_.bam, f_.bamHardLink);
  }
  TempDir dir_;
  Files f_;
};

TEST_P(OutputIsInputTest, RefusesAndChangesNothing) {
  // Taken after SetUp and before the call, so the comparison covers only what the refused call
  // did.
  const auto before = snapshot(f_.dir);
  expectRaises(GetParam(), f_);
  // Comparing inside EXPECT_TRUE means that a failure reports only false and does not print the
  // bytes of the BAM files.
  EXPECT_TRUE(snapshot(f_.dir) == before);
}

// An empty list of 0 by 0 for bam2bam's last input; these cases are refused because of their
// paths, whatever is selected.
ArrayPtr noSelection() { return array<std::uint32_t>({}, 0, 0); }

const ErrorCase<Files> kCases[] = {
    {"IndexOverItsBam",
     [](const Files& f) { return callAlignport(0, str("indexbamfile"), str(f.bam), str(f.bam)); },
     "zymbra:alignport:indexbamfile:OutputIsInput",
     "indexbamfile: The index file is the BAM file."},
    {"IndexThroughALinkToItsBam",
     [](const Files& f) {
       return callAlignport(0, str("indexbamfile"), str(f.bam), str(f.bamLink));
     },
     "zymbra:alignport:indexbamfile:OutputIsInput",
     "indexbamfile: The index file is the BAM file."},
    {"Bam2bamSamOverItself",
     [](const Files& f) {
       return callAlignport(0, str("bam2bam"), str(f.sam), str("sam"), str(f.sam), str("sam"),
                            noSelection());
     },
     "zymbra:alignport:bam2bam:OutputIsInput", "bam2bam: The output file is the input file."},
    {"Bam2bamFastqThroughALink",
     [](const Files& f) {
       // The output format differs from the input format, and the call is still refused: what
       // counts is the file, not the format.
       return callAlignport(0, str("bam2bam"), str(f.bam), str("bam"), str(f.bamLink), str("fastq"),
                            noSelection());
     },
     "zymbra:alignport:bam2bam:OutputIsInput", "bam2bam: The output file is the input file."},
    {"Sam2bamOverItsSam",
     [](const Files& f) { return callAlignport(0, str("sam2bam"), str(f.samLink), str(f.sam)); },
     "zymbra:alignport:sam2bam:OutputIsInput", "sam2bam: The BAM file is the SAM file."},
    {"BamsortPrefixNamingTheInput",
     [](const Files& f) {
       // bamsort takes a prefix and appends ".bam", so this names hard.bam, the hard link to the
       // input. The comparison must use the completed name, because no file is called just "hard".
       return callAlignport(0, str("bamsort"), str(f.bam), str(f.dir + "/hard"));
     },
     "zymbra:alignport:bamsort:OutputIsInput", "bamsort: The output file is the input file."},
    {"WriteRegionIntoItsBam",
     [](const Files& f) {
       // The output is written as SAM, but its path leads through the symbolic link to the BAM
       // being read.
       return callAlignport(0, str("writesambyregion"), str(f.bam), str(f.bai), str(f.bamLink),
                            str("chr1"), num(1), num(0));
     },
     "zymbra:alignport:writesambyregion:OutputIsInput",
     "writesambyregion: The SAM file is the BAM file."},
    {"WriteUnalignedIntoItsBam",
     [](const Files& f) {
       return callAlignport(0, str("writesamunaligned"), str(f.bam), str(f.bamHardLink), num(1));
     },
     "zymbra:alignport:writesamunaligned:OutputIsInput",
     "writesamunaligned: The SAM file is the BAM file."},
};

INSTANTIATE_TEST_SUITE_P(Cases, OutputIsInputTest, testing::ValuesIn(kCases), CaseName());

// An output that does not exist yet, or is another file, is no input.
TEST(OutputIsInputTest, OtherOutputsAreWritten) {
  TempDir dir;
  const std::string bam = makeBam(dir, "in", kSam);
  // An output that already exists is accepted as long as it is a different file from the input;
  // indexbamfile then writes over this text.
  dir.write("old.bai", "stale");
  EXPECT_TRUE(callAlignport(0, str("indexbamfile"), str(bam), str(dir.file("old.bai"))).ok());
  EXPECT_TRUE(callAlignport(0, str("bamsort"), str(bam), str(dir.file("sorted"))).ok());
  EXPECT_TRUE(
      callAlignport(0, str("writesamunaligned"), str(bam), str(dir.file("u.sam")), num(1)).ok());
  // Only the unmapped r2 is written, without r1 and without header lines.
  EXPECT_EQ(readFile(dir.file("u.sam")), "r2\t4\t*\t0\t0\t*\t*\t0\t0\tTTTT\tFFFF\n");
}

}  // namespace
}  // namespace seqseek::test::alignport
