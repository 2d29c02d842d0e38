// The feature indexer appending its column where the space runs out: a full small file system
// and file size limits. Each must raise CannotWriteIdxFile and leave the index file byte for
// byte as it was. (A device such as /dev/full is no index file: it is refused at open.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "tests/hardening/hardening.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

using hardening::WriteCase;

constexpr int kEntries = 40000;  // every column here is over 64 KiB

std::string samText() {
  std::string sam = "@HD\tVN:1.6\n";
  for (int k = 0; k < kEntries; ++k) {
    sam += "p" + std::to_string(k / 2) + "\t" + (k % 2 ? "147" : "99") + "\tchr1\t" +
           std::to_string(k + 1) + "\t30\t2M1I1M\t=\t1\t0\tACGT\tIIII\n";
  }
  return sam;
}

std::string fastaText() {
  std::string fa;
  for (int k = 0; k < kEntries; ++k) fa += ">c" + std::to_string(k) + "\nACGT\nAC\n";
  return fa;
}

std::string fastqText() {
  std::string fq;
  for (int k = 0; k < kEntries; ++k) fq += "@q" + std::to_string(k) + "\nACGT\n+\nIIII\n";
  return fq;
}

struct Feature {
  const char* name;
  const char* indexer;
  const char* feature;
  bool wide;
};

const Feature kFeatures[] = {
    {"SamPosition", "sam", "Position", false},   {"SamFlag", "sam", "Flag", true},
    {"SamMateIndex", "sam", "MateIndex", false}, {"SamEndPosition", "sam", "EndPosition", true},
    {"FastaLength", "fasta", "Length", false},   {"FastqLength", "fastq", "Length", true},
};

// Cases print as their names, so the discovered test names stay the same from build to build.
void PrintTo(const Feature& c, std::ostream* os) { *os << c.name; }

class TraitsweepWriteFailure : public testing::TestWithParam<Feature> {
 protected:
  void SetUp() override {
    const Feature& f = GetParam();
    call_.indexer = f.indexer;
    call_.feature = f.feature;
    call_.wide = f.wide;
    const std::string text = call_.indexer == "sam"     ? samText()
                             : call_.indexer == "fasta" ? fastaText()
                                                        : fastqText();
    call_.input = dir_.write("in.txt", text);
    call_.offsets = call_.indexer == "sam"
                        ? lineStarts(text)
                        : markedLines(text, call_.indexer == "fasta" ? '>' : '@');
    call_.entries = static_cast<std::uint32_t>(call_.offsets.size());
    if (call_.indexer == "fasta") call_.offsets.push_back(text.size());
    for (int i = 0; i < 100; ++i) before_ += static_cast<char>(i * 3);

    c_.name = f.name;
    c_.output = "out.idx";
    c_.id = "zymbra:traitsweep:CannotWriteIdxFile";
    c_.message = "Could not write output index file.";
    c_.mayRemain = {"out.idx"};
    c_.prepare = [this](const std::string& out) { hardening::writeFile(out, before_); };
    c_.run = [this](const std::string& out) {
      SweepCall c = call_;
      c.index = out;
      return sweep(c);
    };
    c_.check = [this](const std::string& out) {
      const std::string after = readFile(out);
      EXPECT_TRUE(after == before_) << "the index file was not restored: " << after.size()
                                    << " bytes instead of " << before_.size();
    };
  }

  TempDir dir_;
  SweepCall call_;
  std::string before_;
  WriteCase c_;
};

TEST_P(TraitsweepWriteFailure, FullFileSystem) {
  hardening::SmallFileSystem fs(dir_.path(), 64 << 10);
  if (!fs.mounted()) GTEST_SKIP() << fs.reason();
  hardening::sweepFullFileSystem(c_, fs);
}

TEST_P(TraitsweepWriteFailure, FileSizeLimits) {
  const std::string out = dir_.file("out");
  ASSERT_TRUE(std::filesystem::create_directory(out));
  hardening::sweepFileSizeLimits(c_, out);
}

INSTANTIATE_TEST_SUITE_P(Features, TraitsweepWriteFailure, testing::ValuesIn(kFeatures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
