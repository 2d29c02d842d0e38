// seqseek get on sequences: region texts as samtools reads them (braces, ambiguity, x:, past the
// end, malformed), #N against a key #N, reverse complements, FASTQ sub-reads and --fasta, BED
// regions and their faults; keys -l; -q on an automatic build; index --fai.
#include <gtest/gtest.h>

#include <regex>

#include "tests/tools/seqseek/seqseek_run.hpp"

namespace seqseek::test {
namespace {

// Four entries whose names and sequences set up the conflicts tested below. chr1 has 12 bases
// split 10 + 2, so a region such as 9-12 crosses a line end. The key chr1:1-3 can also be read as
// a region of chr1, and its GGG tells the two readings apart, since chr1 starts with ACG. The key
// #2 is the third entry, so '#2' as a number would give GGG and as a key gives TTTT. iupac has 32
// symbols: 15 in each case, then U and *.
constexpr const char kFasta[] =
    ">chr1 "
    "first\nACGTACGTAC\nGT\n>chr1:1-3\nGGG\n>#2\nTTTT\n>iupac\nACGTRYKMSWBDHVNacgtrykmswbdhvnU*\n";
// The qualities of r1 are nine different letters in order, so a quality line shows by itself which
// positions were cut or reversed. The quality line of r2 starts with @, which makes it look like a
// header: records must be told apart by their four-line layout, not by a leading @.
constexpr const char kFastq[] = "@r1 desc\nACGTNacgt\n+\nABCDEFGHI\n@r2\nGG\n+\n@I\n";

// One get call and all it must give. args goes into the command text as it stands, so braces and #
// carry their own quotes, which the expected headers no longer have. An empty err demands silence
// on standard error.
struct GetCase {
  const char* name;
  const char* file;  // "fa" or "fq"
  const char* args;
  int status;
  const char* out;
  const char* err;  // all of stderr
};

// Positions are 1-based and both ends count: chr1:9-12 takes AC from the end of the first line and
// GT from the second. A header repeats the request as typed, with /rc added by -i: chr1:2-5 is
// CGTA, which reversed and complemented is TACG. A region past the end is no error: 11-500 gives
// GT and 20-30 a header alone, both with status 0. A bad request makes the status 1 but does not
// stop the ones after it, as iupac:1-2 shows. For FASTQ the qualities are cut and reversed with
// the bases.
const GetCase kGets[] = {
    {"KeyIsTheWholeEntry", "fa", "chr1", 0, ">chr1\nACGTACGTACGT\n", ""},
    {"RegionAcrossALineEnd", "fa", "chr1:9-12", 0, ">chr1:9-12\nACGT\n", ""},
    {"ColonAloneIsTheWholeEntry", "fa", "chr1:", 0, ">chr1:\nACGTACGTACGT\n", ""},
    {"PastTheEndIsCut", "fa", "chr1:11-500 chr1:20-30", 0, ">chr1:11-500\nGT\n>chr1:20-30\n", ""},
    {"BracesChooseTheName", "fa", "'{chr1}:1-3' '{chr1:1-3}'", 0,
     ">{chr1}:1-3\nACG\n>{chr1:1-3}\nGGG\n", ""},
    {"AmbiguousIsServedWithAWarning", "fa", "chr1:1-3", 0, ">chr1:1-3\nGGG\n",
     "seqseek get: chr1:1-3: range is ambiguous: use {chr1:1-3} or {chr1}:1-3 instead; the entry "
     "chr1:1-3 is printed\n"},
    {"AmbiguousQuiet", "fa", "-q chr1:1-3", 0, ">chr1:1-3\nGGG\n", ""},
    {"MalformedSaysSo", "fa", "chr1:abc iupac:1-2", 1, ">iupac:1-2\nAC\n",
     "seqseek get: chr1:abc: malformed region: 'abc' is not BEGIN-END (1-based positions)\n"},
    {"EndsBeforeItBegins", "fa", "chr1:5-2", 1, "",
     "seqseek get: chr1:5-2: the region ends before it begins\n"},
    {"UnclosedBrace", "fa", "'{chr1:1-3'", 1, "",
     "seqseek get: {chr1:1-3: malformed region: the { is not closed by }\n"},
    {"UnknownNameIsNotFound", "fa", "chrX:1-3", 1, "",
     "seqseek get: chrX:1-3: not found in s.fa.idx\n"},
    {"KeyHashNBeforeNumberN", "fa", "'#2' '#3'", 0, ">#2\nTTTT\n>#2\nTTTT\n", ""},
    {"ReverseComplementKeepsCaseAndIupac", "fa", "-i iupac chr1:2-5", 0,
     ">iupac/rc\n*AnbdhvwskmryacgtNBDHVWSKMRYACGT\n>chr1:2-5/rc\nTACG\n", ""},
    {"ReverseComplementWrapped", "fa", "-i -l 5 chr1", 0, ">chr1/rc\nACGTA\nCGTAC\nGT\n", ""},
    {"FastqKeyAsStored", "fq", "r1", 0, "@r1 desc\nACGTNacgt\n+\nABCDEFGHI\n", ""},
    {"FastqSubRead", "fq", "r1:2-4 r2:", 0, "@r1:2-4\nCGT\n+\nBCD\n@r2:\nGG\n+\n@I\n", ""},
    {"FastqEmptySubReadKeepsFourLines", "fq", "r2:5-9", 0, "@r2:5-9\n\n+\n\n", ""},
    {"FastqReverseComplement", "fq", "-i r1 r1:2-4", 0,
     "@r1/rc\nacgtNACGT\n+\nIHGFEDCBA\n@r1:2-4/rc\nACG\n+\nDCB\n", ""},
    {"FastqAsFasta", "fq", "--fasta -l 4 r1 r2:2", 0, ">r1\nACGT\nNacg\nt\n>r2:2\nG\n", ""},
    {"FastqByNumberAsStored", "fq", "'#2'", 0, "@r2\nGG\n+\n@I\n", ""},
};

class Gets : public ::testing::TestWithParam<GetCase> {};

// Each case gets its own folder with both files, so no index is left over from another case.
TEST_P(Gets, PrintAndReport) {
  const GetCase& c = GetParam();
  TempDir dir;
  dir.write("s.fa", kFasta);
  dir.write("s.fq", kFastq);
  const std::string file = std::string("s.") + c.file;
  // The index is built beforehand and quietly. Otherwise get would build it and add a summary line
  // to standard error, and the exact comparison of err would fail.
  ASSERT_EQ(seqseek(dir.path(), "index -q " + file).status, 0);
  Outcome r = seqseek(dir.path(), std::string("get ") + file + " " + c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

// The case name becomes the test name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Gets, ::testing::ValuesIn(kGets),
                         [](const auto& info) { return std::string(info.param.name); });

// BED counts from 0 and leaves the end out, while the printed regions count from 1 and include it:
// 0 to 4 becomes 1-4, and 8 to 12 becomes 9-12. ACGT is its own reverse complement, so the minus
// strand of the second region shows in the /rc mark.
TEST(Get, BedRegionsKeepTheirNameAndStrand) {
  TempDir dir;
  dir.write("s.fa", kFasta);
  dir.write("s.fq", kFastq);
  // The track line, the # line and the blank line give no region and no message. A name in column
  // 1 is the whole key: chr1:1-3 from 0 to 2 prints GG from that entry, without the ambiguity
  // warning that the same text gets on the command line.
  dir.write("r.bed",
            "track name=x\n# a comment\nchr1\t0\t4\tfirst\t0\t+\n\nchr1\t8\t12\tsecond\t0\t-\n"
            "chr1:1-3\t0\t2\nchrX\t0\t1\n");
  ASSERT_EQ(seqseek(dir.path(), "index -q s.fa").status, 0);
  // Regions from the command line come out before those of the BED file. The unknown chrX makes
  // the status 1 while the other regions are still printed.
  Outcome r = seqseek(dir.path(), "get --bed r.bed s.fa iupac:1-1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      ">iupac:1-1\nA\n>chr1:1-4 first\nACGT\n>chr1:9-12/rc second\nACGT\n>chr1:1-3:1-2\nGG\n");
  EXPECT_EQ(r.err, "seqseek get: chrX:1-1: not found in s.fa.idx\n");
  // Spaces separate columns as well as tabs do, and three columns are enough. From 1 to 3 is 2-3,
  // with the qualities BC cut to match.
  dir.write("q.bed", "r1 1 3\n");
  Outcome fq = seqseek(dir.path(), "get -q --bed q.bed s.fq");
  EXPECT_EQ(fq.status, 0) << fq.err;
  EXPECT_EQ(fq.out, "@r1:2-3\nCG\n+\nBC\n");
}

TEST(Get, BadBedLinesAreNamedByFileAndLine) {
  // err holds the middle of the message only; the comparison adds the tool's prefix and the
  // newline. In the second case the first line is good, so the reported line number must be 2.
  struct {
    const char* text;
    const char* err;
  } cases[] = {
      {"chr1\t0\n", "r.bed:1: not a BED line: it needs a name, a start and an end"},
      {"chr1\t0\t4\nchr1\t-1\t4\n", "r.bed:2: the start and the end must be whole numbers from 0"},
      {"chr1\t5\t4\n", "r.bed:1: the region ends before it begins"},
      {"chr1\t0\t4\tn\t0\tx\n", "r.bed:1: the strand (column 6) must be +, - or ."},
  };
  TempDir dir;
  dir.write("s.fa", kFasta);
  for (const auto& c : cases) {
    dir.write("r.bed", c.text);
    // chr1 on the command line is a good request, so an empty output shows that the BED file is
    // read through before anything is printed. -q also silences the index build that the first
    // round sets off.
    Outcome r = seqseek(dir.path(), "get -q --bed r.bed s.fa chr1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "nothing is printed before the regions are known";
    EXPECT_EQ(r.err, std::string("seqseek get: ") + c.err + "\n");
  }
  Outcome missing = seqseek(dir.path(), "get --bed none.bed s.fa");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "seqseek get: none.bed: cannot open: No such file or directory\n");
}

TEST(Get, SequenceOptionsOnOtherKindsAreRefused) {
  TempDir dir;
  dir.write("t.tsv", "k1\tv1\n");
  // Both options must give the same message whichever one was used. It names the index, and -q
  // keeps the build summary out of the comparison.
  for (const char* option : {"-i", "--fasta"}) {
    Outcome r = seqseek(dir.path(), std::string("get -q ") + option + " t.tsv k1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "seqseek get: t.tsv.idx: -i, --fasta and --bed are for FASTA and FASTQ files\n");
  }
  // A table's keys are taken whole: a colon is no region there.
  dir.write("c.tsv", "a:1-2\tv\n");
  EXPECT_EQ(seqseek(dir.path(), "get -q c.tsv a:1-2").out, "a:1-2\tv\n");
}

TEST(Get, QuietSilencesTheSummaryOfAnAutomaticBuild) {
  TempDir dir;
  dir.write("s.fa", kFasta);
  Outcome quiet = seqseek(dir.path(), "get -q s.fa '#3'");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  // A second file name is needed here: s.fa already has its index from the quiet call, so it would
  // print no summary again.
  dir.write("t.fa", kFasta);
  Outcome loud = seqseek(dir.path(), "get t.fa '#3'");
  // A pattern is used because the seconds differ from run to run. The counts are fixed by kFasta:
  // 4 entries on 9 lines, headers included.
  EXPECT_TRUE(std::regex_match(
      loud.err, std::regex("seqseek index: 4 entries, 9 lines, [0-9.]+ s: t.fa.idx\n")))
      << loud.err;
  EXPECT_EQ(seqseek(dir.path(), "index -q t.fa").err, "");
}

// Lengths count bases without line ends, so chr1 is 10 + 2 = 12. The table is indexed quietly
// first, which leaves the refusal as the whole of standard error.
TEST(Keys, LengthsOfFastaAndFastqEntries) {
  TempDir dir;
  dir.write("s.fa", kFasta);
  dir.write("s.fq", kFastq);
  dir.write("t.tsv", "k1\tv1\n");
  ASSERT_EQ(seqseek(dir.path(), "index -q t.tsv").status, 0);
  EXPECT_EQ(seqseek(dir.path(), "keys -l s.fa").out, "chr1\t12\nchr1:1-3\t3\n#2\t4\niupac\t32\n");
  EXPECT_EQ(seqseek(dir.path(), "keys --lengths s.fq").out, "r1\t9\nr2\t2\n");
  Outcome table = seqseek(dir.path(), "keys -l t.tsv");
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.out, "");
  EXPECT_EQ(table.err,
            "seqseek keys: t.tsv.idx: lengths are known for FASTA and FASTQ entries "
            "only, and t.tsv is table\n");
}

TEST(Index, FaiIsRefusedForTablesAndLeftOutForRaggedEntries) {
  TempDir dir;
  dir.write("t.tsv", "k1\tv1\n");
  Outcome table = seqseek(dir.path(), "index --fai t.tsv");
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.err,
            "seqseek index: t.tsv: a .fai is made for FASTA and FASTQ files only, not for a table "
            "file\n");
  // The refusal comes before any output file is made, so the folder holds just the input.
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"t.tsv"});

  dir.write("r.fa", ">a\nACGT\nAC\nACGT\n");
  // Checked, the build refuses the entry before any index is written; unchecked, the index is
  // written and the .fai, which cannot describe the entry, is not.
  Outcome checked = seqseek(dir.path(), "index --fai r.fa");
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.err.find("entry #1 (a), line 3: lines of different lengths"), std::string::npos)
      << checked.err;
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"r.fa", "t.tsv"}));
  // The status is 1 because the .fai that was asked for is missing, even though the index and its
  // lookup file are written and stay.
  Outcome ragged = seqseek(dir.path(), "index --no-check --fai r.fa");
  EXPECT_EQ(ragged.status, 1);
  EXPECT_EQ(ragged.err,
            "seqseek index: r.fa: entry a has lines of different lengths: line 3 of "
            "the entry is not 4 bases long like its first sequence line (r.fa.fai was "
            "not written)\n");
  EXPECT_FALSE(fileExists(dir.file("r.fa.fai")));
  EXPECT_EQ(filesIn(dir.path()),
            (std::vector<std::string>{"r.fa", "r.fa.idx", "r.fa.idx.lookup", "t.tsv"}))
      << "the index itself is sound, and no temporary .fai is left";
}

}  // namespace
}  // namespace seqseek::test
