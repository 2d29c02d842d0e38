// seqseek get prints FASTA entries and regions byte for byte as samtools faidx does, on htslib's
// own FASTA test files and on generated layouts (CRLF, regions across line ends, at the first
// and last base, past the end, several widths).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/acceptance/htslib_data.hpp"
#include "tests/tools/seqseek/seqseek_run.hpp"

namespace seqseek::test {
namespace {

struct Sequence {
  std::string name;
  std::uint64_t length;
};

// The names and lengths samtools finds (its .fai), after it indexed `fa`.
std::vector<Sequence> samtoolsSequences(const std::string& fa) {
  EXPECT_EQ(run("samtools faidx " + shellQuote(fa) + " 2>/dev/null"), 0) << fa;
  std::vector<Sequence> out;
  std::ifstream fai(fa + ".fai");
  for (std::string line; std::getline(fai, line);) {
    std::istringstream fields(line);
    Sequence s;
    std::getline(fields, s.name, '\t');
    fields >> s.length;
    if (!s.name.empty()) out.push_back(s);
  }
  return out;
}

std::vector<std::string> regionsOf(const Sequence& s) {
  std::uint64_t n = s.length;
  return {s.name,
          s.name + ":1-1",
          s.name + ":1-70",
          s.name + ":" + std::to_string(n),
          s.name + ":" + std::to_string(n) + "-" + std::to_string(n),
          s.name + ":" + std::to_string(n / 2 + 1) + "-" + std::to_string(n / 2 + 130),
          s.name + ":" + std::to_string(n > 10 ? n - 10 : 1) + "-" + std::to_string(n + 10),
          s.name + ":59-62",
          s.name + ":60-61"};
}

// Compares the outputs of both tools for every region of every sequence of `fa`; `options` go
// to both (-i).
void expectSameAsSamtools(const std::string& fa, const std::vector<std::string>& widths,
                          const std::string& options = "") {
  std::vector<Sequence> sequences = samtoolsSequences(fa);
  ASSERT_FALSE(sequences.empty()) << fa;
  std::string folder = fa.substr(0, fa.rfind('/'));
  for (const std::string& width : widths) {
    std::string names;
    for (const Sequence& s : sequences)
      for (const std::string& r : regionsOf(s)) names += " " + shellQuote(r);
    Outcome ours =
        seqseek(folder, "get -q " + options + " -l " + width + " " + shellQuote(fa) + names);
    std::string theirs = capture("samtools faidx " + options + " -n " + width + " " +
                                 shellQuote(fa) + names + " 2>/dev/null");
    EXPECT_EQ(ours.status, 0) << fa << ": " << ours.err;
    EXPECT_EQ(ours.out, theirs) << fa << " width " << width;
  }
}

TEST(AsSamtools, HtslibFastaFiles) {
  if (acceptance::dataFolder().empty()) GTEST_SKIP() << acceptance::missingDataMessage();
  TempDir dir;
  for (const std::string& file : acceptance::dataFiles({".fa"})) {
    std::string copy = dir.file(std::to_string(std::hash<std::string>{}(file)) + ".fa");
    std::ofstream(copy) << readFile(acceptance::dataFolder() + "/" + file);
    SCOPED_TRACE(file);
    expectSameAsSamtools(copy, {"60"});
  }
}

TEST(AsSamtools, GeneratedLayoutsAndWidths) {
  TempDir dir;
  std::string lf, crlf;
  for (int e = 0; e < 4; ++e) {
    std::string header = ">s" + std::to_string(e) + " entry";
    lf += header + "\n";
    crlf += header + "\r\n";
    int length = (e + 1) * 97 + (e == 3 ? 3 : 0);
    for (int b = 0; b < length; ++b) {
      char c = "ACGT"[(b * 7 + e) % 4];
      lf += c;
      crlf += c;
      if (b % 61 == 60 || b + 1 == length) {
        lf += "\n";
        crlf += "\r\n";
      }
    }
  }
  expectSameAsSamtools(dir.write("lf.fa", lf), {"60", "1", "7", "61", "200"});
  expectSameAsSamtools(dir.write("crlf.fa", crlf), {"60", "13"});
  expectSameAsSamtools(dir.file("lf.fa"), {"60", "7"}, "-i");
}

TEST(AsSamtools, ReverseComplementOfEveryLetter) {
  TempDir dir;
  std::string letters;
  for (int c = 33; c < 127; ++c)
    if (c != '>') letters += static_cast<char>(c);
  std::string fa = dir.write("all.fa", ">all\n" + letters + "\n>two\nACGTRYKMBDHVNacgtrykmbdhvn\n");
  expectSameAsSamtools(fa, {"10", "60"}, "-i");
}

// FASTQ records of several lengths (one without bases), with qualities of every kind.
std::string generatedFastq() {
  std::string fq;
  for (int r = 0; r < 6; ++r) {
    const int length = r == 0 ? 1 : r * 37 + 3;
    std::string seq, qual;
    for (int b = 0; b < length; ++b) {
      seq += "ACGTNacgtRY"[(b * 5 + r) % 11];
      qual += static_cast<char>('!' + (b * 7 + r) % 60);
    }
    fq += "@q" + std::to_string(r) + " sample\n" + seq + "\n+\n" + qual + "\n";
  }
  return fq;
}

TEST(AsSamtools, FastqRegionsAsFqidxCutsThem) {
  TempDir dir;
  dir.write("r.fq", generatedFastq());
  // Ranges that hold bases: for an empty one samtools leaves out the sequence and quality lines,
  // where seqseek keeps the four lines of a record.
  std::string regions, keys;
  for (int r = 0; r < 6; ++r) {
    const std::string q = "q" + std::to_string(r);
    const int n = r == 0 ? 1 : r * 37 + 3;
    keys += " " + q;
    for (const std::string& range :
         {std::string(":1-1"), std::string(":-5"), std::string(":"), ":" + std::to_string(n),
          ":" + std::to_string((n + 1) / 2) + "-" + std::to_string(n + 50)})
      regions += " " + q + range;
  }
  struct {
    const char* ours;
    const char* theirs;
    std::string names;
  } cases[] = {{"", "", regions}, {"-i", "-i", keys + regions}, {"-i -l 13", "-i -n 13", regions}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ours);
    Outcome ours = seqseek(dir.path(), std::string("get -q ") + c.ours + " r.fq" + c.names);
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_TRUE(ours.out == capture("cd '" + dir.path() + "' && samtools fqidx " + c.theirs +
                                    " r.fq" + c.names + " 2>/dev/null"));
  }
  // As FASTA, the sequence alone: samtools faidx on the same file.
  Outcome fasta = seqseek(dir.path(), "get -q --fasta -l 20 r.fq" + keys + regions);
  EXPECT_TRUE(fasta.out ==
              capture("cd '" + dir.path() + "' && rm r.fq.fai && samtools faidx -n 20 r.fq" + keys +
                      regions + " 2>/dev/null"));
}

// Layouts samtools indexes: CRLF, a last line without a line end, blank lines closing an
// entry, an entry without bases and a name used twice (both left out of its .fai).
const char* const kFaiLayouts[] = {
    ">a desc\r\nACGT\r\nAC\r\n>b\n>c\nACG\nA\n\n>a\nTT\n>d\nAAAA",
    ">one\nACGTACGTAA\nGGCCTTNNAC\n>two\nGG\n",
    ">x\nACGT\nACGT\n\n>y\nAA\n",
};

TEST(AsSamtools, FaiIsTheOneSamtoolsWrites) {
  TempDir dir;
  std::vector<std::string> files;
  for (std::size_t k = 0; k < std::size(kFaiLayouts); ++k)
    files.push_back(dir.write("l" + std::to_string(k) + ".fa", kFaiLayouts[k]));
  files.push_back(dir.write("r.fq", generatedFastq()));
  // Sequence and quality wrapped over several lines, the last line of each shorter.
  files.push_back(dir.write(
      "w.fq", "@r1\nACGT\nAC\n+\nIIII\nII\n@r2 d\nGG\n+\nII\n@r3\nACG\nACG\n+\nIII\nIII\n"));
  if (!acceptance::dataFolder().empty()) {
    for (const std::string& file : acceptance::dataFiles({".fa"}))
      files.push_back(dir.write(std::to_string(files.size()) + ".fa",
                                readFile(acceptance::dataFolder() + "/" + file)));
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const bool fastq = file.ends_with(".fq");
    const std::string tool = fastq ? "fqidx" : "faidx";
    if (run("samtools " + tool + " " + shellQuote(file) + " 2>/dev/null") != 0) continue;
    const std::string theirs = readFile(file + ".fai");
    run("rm " + shellQuote(file + ".fai"));
    Outcome ours = seqseek(dir.path(), "index -q --fai " + shellQuote(file));
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(readFile(file + ".fai"), theirs);
  }
  // Wrapped lines of different lengths, which samtools refuses too: no .fai describes them.
  dir.write("ragged.fq", "@r1\nAC\nACGT\n+\nIIII\nII\n");
  Outcome ragged = seqseek(dir.path(), "index -q --fai ragged.fq");
  EXPECT_EQ(ragged.status, 1);
  EXPECT_NE(ragged.err.find("entry r1 has lines of different lengths: line 3"), std::string::npos)
      << ragged.err;
  EXPECT_FALSE(fileExists(dir.file("ragged.fq.fai")));
}

TEST(AsSamtools, SamtoolsAndPysamReadOurFaiAndGzi) {
  TempDir dir;
  std::string fa = ">s1 x\n";
  for (int b = 0; b < 5000; ++b) fa += "ACGTTGCAAC"[b % 10] + std::string(b % 61 == 60 ? "\n" : "");
  fa += "\n>s2\nGGGGCCCC\n";
  dir.write("g.fa", fa);
  ASSERT_EQ(run("cd '" + dir.path() + "' && bgzip g.fa"), 0);
  Outcome index = seqseek(dir.path(), "index -q --fai g.fa.gz");
  ASSERT_EQ(index.status, 0) << index.err;
  ASSERT_TRUE(fileExists(dir.file("g.fa.gz.fai")) && fileExists(dir.file("g.fa.gz.gzi")));
  const std::string regions = " s1:1-70 s1:4990-5000 s2 s1:2500-2600";
  const std::string ours = seqseek(dir.path(), "get -q g.fa.gz" + regions).out;
  // samtools takes the .fai and .gzi as they are: it rebuilds neither when both are there.
  EXPECT_EQ(capture("cd '" + dir.path() + "' && samtools faidx g.fa.gz" + regions), ours);
  if (run("/usr/bin/python3 -c 'import pysam' 2>/dev/null") != 0) GTEST_SKIP() << "no pysam";
  const std::string script =
      "import pysam\n"
      "f = pysam.FastaFile('g.fa.gz')\n"
      "print(list(zip(f.references, f.lengths)))\n"
      "print(f.fetch('s1', 4989, 5000), f.fetch(region='s2'))\n";
  dir.write("read.py", script);
  std::string tail;
  for (int b = 4989; b < 5000; ++b) tail += "ACGTTGCAAC"[b % 10];
  EXPECT_EQ(capture("cd '" + dir.path() + "' && /usr/bin/python3 read.py"),
            "[('s1', 5000), ('s2', 8)]\n" + tail + " GGGGCCCC\n");
}

}  // namespace
}  // namespace seqseek::test
