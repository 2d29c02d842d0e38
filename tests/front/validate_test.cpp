// The checks of a build: each malformed FASTA and FASTQ shape is refused naming the file, the
// entry and the line, with the previous index left whole and no new one; samtools refuses the
// same files (where its rules are the same) and reads the legal ones as we do. --no-check builds
// them as they are.
#include <gtest/gtest.h>

#include <string>

#include "front/build.hpp"
#include "front/error.hpp"
#include "index/entry_index.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

struct Malformed {
  const char* name;
  const char* file;  // named for its kind
  std::string text;
  const char* message;   // after "PATH: "
  bool samtoolsRefuses;  // samtools faidx / fqidx refuses it too
};
void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

const Malformed kMalformed[] = {
    // A long line that is a whole number of normal lines: the layout's arithmetic alone would
    // pass it.
    {"FastaLineOfTwoWidths", "s.fa", ">s\nAAAA\nCCCCCCCCC\nGGGG\n",
     "entry #1 (s), line 3: lines of different lengths: this line holds 9 bases, more than the 4 "
     "bases of the entry's first sequence line (line 2)",
     true},
    {"FastaShortLineInTheMiddle", "s.fa", ">a\nACGT\nAC\n>s\nAAAA\nCC\nGGGG\n",
     "entry #2 (s), line 6: lines of different lengths: this line holds 2 bases, line 5 4 bases, "
     "and only the entry's last line may be shorter",
     true},
    {"FastaLastLineLonger", "s.fa", ">s\nAAAA\nCCCCC\n",
     "entry #1 (s), line 3: lines of different lengths: this line holds 5 bases, more than the 4 "
     "bases of the entry's first sequence line (line 2)",
     true},
    {"FastaBlankLineInside", "s.fa", ">s\nAAAA\n\nGGGG\n",
     "entry #1 (s), line 3: a blank line inside the sequence (more follows on line 4)", true},
    {"FastaMixedLineEnds", "s.fa", ">s\nAAAA\r\nCCCC\nGG\n",
     "entry #1 (s), line 3: the line ends in LF but the entry's first sequence line (line 2) in "
     "CR LF",
     false},
    {"FastaLoneCarriageReturns", "s.fa", ">s\rACGT\rACGT\r",
     "entry #1 (s), line 1: its lines end in a lone carriage return: convert the line ends to "
     "newlines (tr '\\r' '\\n')",
     false},
    {"FastqNoSeparator", "r.fq", "@r1\nACGT\nIIII\n@r2\nA\n+\nI\n",
     "entry #1 (r1), line 4: a record's header comes before this record's '+' line", true},
    {"FastqQualityShorter", "r.fq", "@r1\nACGT\n+\nII\n@r2\nAC\n+\nII\n",
     "entry #1 (r1), line 4: 2 quality characters for 4 bases", true},
    {"FastqQualityLonger", "r.fq", "@r1\nACGT\n+\nIIIIII\n@r2\nA\n+\nI\n",
     "entry #1 (r1), line 4: 6 quality characters for 4 bases", true},
    {"FastqSequenceLineTwice", "r.fq", "@r1\nACGT\nACGT\n+\nIIII\n@r2\nA\n+\nI\n",
     "entry #1 (r1), line 5: 4 quality characters for 8 bases", true},
    {"FastqQualityLineTwice", "r.fq", "@r1\nACGT\n+\nIIII\nIIII\n@r2\nA\n+\nI\n",
     "line 5: after entry #1 (r1), a line that starts no record (FASTQ records begin with '@')",
     true},
    {"FastqCutInsideTheLastRecord", "r.fq", "@r1\nACGT\n+\nIIII\n@r2\nAC\n",
     "entry #2 (r2), line 6: the file ends inside the record (it was cut short)", true},
    {"FastqTabInQuality", "r.fq", "@r1\nACGT\n+\nI\tII\n",
     "entry #1 (r1), line 4: quality character 0x09 (a tab) is outside '!' to '~'", false},
    {"FastqNulInQuality", "r.fq", std::string("@r1\nACGT\n+\nI\0II\n", 15),
     "entry #1 (r1), line 4: quality character 0x00 (a NUL byte) is outside '!' to '~'", false},
};

class Refused : public ::testing::TestWithParam<Malformed> {};

front::BuildRequest request(const std::string& input, bool check = true) {
  front::BuildRequest r;
  r.input = input;
  r.kind = std::string(input).ends_with(".fa") ? entrymap::Kind::kFasta : entrymap::Kind::kFastq;
  r.check = check;
  return r;
}

TEST_P(Refused, NamingTheEntryAndTheLineWithThePreviousIndexWhole) {
  const Malformed& c = GetParam();
  TempDir dir;
  const std::string input = dir.write(c.file, c.text);
  const std::string idx = dir.write(std::string(c.file) + ".idx", "the previous index");
  NoStop stop;
  try {
    front::buildIndex(request(input), stop);
    FAIL() << "built";
  } catch (const front::Error& e) {
    EXPECT_EQ(std::string(e.what()), input + ": " + c.message);
  }
  EXPECT_EQ(readFile(idx), "the previous index");
  EXPECT_EQ(capture("ls -A '" + dir.path() + "' | wc -l"), "2\n") << "a file was left behind";

  // samtools indexes with the same rules, where they are the same.
  const std::string sub = std::string(c.file).ends_with(".fa") ? "faidx" : "fqidx";
  const int samtools = run("samtools " + sub + " '" + input + "' 2>/dev/null");
  if (c.samtoolsRefuses) {
    EXPECT_NE(samtools, 0) << "samtools " << sub << " indexed it";
  }

  // Without the checks the file is indexed as it is.
  front::buildIndex(request(input, false), stop);
  EXPECT_NE(readFile(idx), "the previous index");
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

struct Legal {
  const char* name;
  const char* file;
  std::string text;
};
void PrintTo(const Legal& c, std::ostream* os) { *os << c.name; }

const Legal kLegal[] = {
    {"FastaShortLastLineAndTrailingBlankLines", "s.fa", ">a x\nACGT\nAC\n\n\n>b\nTT\n"},
    {"FastaCrLf", "s.fa", ">a\r\nACGT\r\nAC\r\n>b\r\nTT\r\n"},
    {"FastqWrappedWithMarkerAtQualityLineStarts", "r.fq",
     "@r1 one\nACGT\nAC\n+\n@III\nII\n@r2\nGGGGG\n+r2\n@@@@@\n@r3\nA\nC\n+\n@\n@\n"},
    {"FastqFourLines", "r.fq", "@r1\nACGT\n+\nII@I\n@r2\nA\n+\n@\n"},
};

class Accepted : public ::testing::TestWithParam<Legal> {};

// Every entry by key as samtools prints it (FASTA at 60 bases a line; FASTQ joined).
TEST_P(Accepted, AndReadAsSamtoolsReadsThem) {
  const Legal& c = GetParam();
  TempDir dir;
  const std::string input = dir.write(c.file, c.text);
  NoStop stop;
  const front::BuildReport report = front::buildIndex(request(input), stop);
  index::EntryIndex ix(report.output);
  const bool fasta = std::string(c.file).ends_with(".fa");
  std::string ours, names;
  for (std::uint64_t i = 0; i < ix.count(); ++i) {
    const std::string key(ix.key(i));
    names += " " + key;
    if (fasta) {
      std::string bases;
      ix.fastaRegion(i, 0, ix.fastaLength(i), [&](std::string_view p) { bases.append(p); });
      ours += ">" + key + "\n";
      for (std::size_t at = 0; at < bases.size(); at += 60) ours += bases.substr(at, 60) + "\n";
    } else {
      const index::FastqRecord r = ix.fastq(i);
      ours += "@" + key + "\n" + r.sequence + "\n+\n" + r.quality + "\n";
    }
  }
  const std::string sub = fasta ? "faidx" : "fqidx";
  EXPECT_EQ(ours, capture("samtools " + sub + " '" + input + "'" + names));
}

INSTANTIATE_TEST_SUITE_P(Cases, Accepted, ::testing::ValuesIn(kLegal),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
