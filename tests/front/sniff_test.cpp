// Telling the kind from the content never guesses silently: SAM is a table keyed by read name,
// binary files and files named like FASTA or FASTQ that are not are refused saying what they
// are, and flat files get their record format.
#include <gtest/gtest.h>

#include <string>

#include "front/build.hpp"
#include "front/error.hpp"
#include "front/sniff.hpp"
#include "index/entry_index.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

constexpr char kSamLine[] = "r1\t0\tchr1\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n";

struct SniffCase {
  const char* name;
  const char* file;
  std::string head;
  const char* format;   // what it is told to be; empty: refused
  const char* refusal;  // the message after the path
};
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

const SniffCase kCases[] = {
    {"Fasta", "x.fa", "\n>a\nAC\n", "fasta", ""},
    {"Fastq", "x.fq", "@r1\nAC\n+\nII\n", "fastq", ""},
    {"SamHeader", "x.sam", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:9\n" + std::string(kSamLine), "sam", ""},
    {"SamWithoutHeader", "x.txt", kSamLine, "sam", ""},
    // Eleven fields whose flag is not a number are a table.
    {"ElevenFieldsTable", "x.tsv", "a\tb\tc\td\te\tf\tg\th\ti\tj\tk\n", "table", ""},
    {"GenBank", "x.gb", "LOCUS       A1 4 bp\n", "genbank", ""},
    {"GenBankRelease", "x.seq",
     "GBBCT1.SEQ          Genetic Sequence Data Bank\n\nLOCUS       A1 4 bp\n", "genbank", ""},
    {"Embl", "x.embl", "ID   X1; SV 1; linear; DNA; STD; PLN; 4 BP.\n", "embl", ""},
    {"UniProt", "x.dat", "ID   CYC_HUMAN   Reviewed;   105 AA.\n", "uniprot", ""},
    {"Table", "x.tsv", "k\tv\n", "table", ""},
    {"Bam", "x.bam", std::string("BAM\1\0\0\0\0", 8), "",
     " is a BAM file (binary alignments): read it with samtools view, or seqseek.Alignments in "
     "Python"},
    {"Cram", "x.cram", std::string("CRAM\3\0", 6), "",
     " is a CRAM file (compressed alignments): read it with samtools view"},
    {"Executable", "x",
     std::string("\x7f"
                 "ELF\2\1\1\0",
                 8),
     "", " is an executable program, not a text of entries"},
    {"Zeros", "x.txt", std::string(100, '\0'), "",
     " is binary data, not text (a NUL byte at offset 0): seqseek indexes FASTA, FASTQ, SAM, "
     "delimited tables and flat record files"},
    {"FastaNameTextBeforeMarker", "x.fasta", "some notes\n>a\nAC\n", "",
     " is named like FASTA but does not begin like it ('>'): name its kind to index it as another "
     "(seqseek index -k KIND, or kind= in Python)"},
    {"FastqNameCompressedNotFastq", "x.fq.gz", "k\tv\n", "",
     " is named like FASTQ but does not begin like it ('@'): name its kind to index it as another "
     "(seqseek index -k KIND, or kind= in Python)"},
};

class Sniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, TellsOrRefuses) {
  const SniffCase& c = GetParam();
  try {
    const front::Sniffed s = front::sniffKind(c.head, c.file);
    EXPECT_EQ(s.format, c.format);
  } catch (const front::Error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(c.file) + c.refusal);
    EXPECT_STREQ(c.format, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Sniff, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A real BAM (BGZF whose text starts with its magic) is refused before any index is made; the
// same reads as SAM, plain or BGZF, are a table keyed by read name with the header skipped.
TEST(SniffBuild, SamIsATableByReadNameAndBamIsRefused) {
  TempDir dir;
  const std::string sam = dir.write("reads.sam",
                                    "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:100\n"
                                    "ra\t99\tchr1\t5\t60\t4M\t=\t20\t19\tACGT\tIIII\n"
                                    "rb\t0\tchr1\t9\t60\t4M\t*\t0\t0\tGGCC\tIIII\n"
                                    "ra\t147\tchr1\t20\t60\t4M\t=\t5\t-19\tTTAA\tIIII\n");
  ASSERT_EQ(run("cd '" + dir.path() +
                "' && samtools view -b -o reads.bam reads.sam && "
                "bgzip -c reads.sam > reads.sam.gz"),
            0);
  NoStop stop;
  front::BuildRequest r;
  r.input = dir.file("reads.bam");
  try {
    front::buildIndex(r, stop);
    FAIL() << "a BAM was indexed";
  } catch (const front::Error& e) {
    EXPECT_NE(std::string(e.what()).find("reads.bam is a BAM file"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fileExists(dir.file("reads.bam.idx")));

  for (const char* name : {"reads.sam", "reads.sam.gz"}) {
    r.input = dir.file(name);
    const front::BuildReport report = front::buildIndex(r, stop);
    EXPECT_EQ(report.format, "sam");
    index::EntryIndex ix(report.output);
    ASSERT_EQ(ix.count(), 3u) << name;
    std::string both;
    for (std::uint64_t i : ix.find("ra")) ix.entry(i, [&](std::string_view p) { both.append(p); });
    EXPECT_EQ(both, capture("grep -v '^@' '" + sam + "' | awk '$1 == \"ra\"'")) << name;
  }
}

}  // namespace
}  // namespace seqseek::test
