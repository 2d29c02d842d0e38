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

// Compares the outputs of both tools for every region of every sequence of `fa`.
void expectSameAsSamtools(const std::string& fa, const std::vector<std::string>& widths) {
  std::vector<Sequence> sequences = samtoolsSequences(fa);
  ASSERT_FALSE(sequences.empty()) << fa;
  std::string folder = fa.substr(0, fa.rfind('/'));
  for (const std::string& width : widths) {
    std::string names;
    for (const Sequence& s : sequences)
      for (const std::string& r : regionsOf(s)) names += " " + shellQuote(r);
    Outcome ours = seqseek(folder, "get -q -l " + width + " " + shellQuote(fa) + names);
    std::string theirs = capture("samtools faidx -n " + width + " " + shellQuote(fa) + names + " 2>/dev/null");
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
}

}  // namespace
}  // namespace seqseek::test
