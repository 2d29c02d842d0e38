// Plain gzip input: the columns read at text positions through the checkpoint index equal those
// of the plain text, with the entries in file order and out of it, across checkpoints and
// members, whether the checkpoint index was there, missing or stale; a stop while it is built
// and damaged data leave the column file as it was and no checkpoint index behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hts/gzip_index.hpp"
#include "hts/gzip_source.hpp"
#include "hts/gzip_stream.hpp"
#include "tests/hts/gzip_fixtures.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

std::set<std::string> filesIn(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// SAM lines of every shape the features read, a few much longer than the checkpoint spacing.
std::string samText() {
  std::mt19937 rng(5);
  static const char* const kCigars[] = {"*", "10M", "5S10M2I", "3M2D4M1N2M5H", "2=1X7M"};
  std::string sam = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n";
  for (int k = 0; k < 400; ++k) {
    const std::size_t seqLength = k % 90 == 7 ? 20000 : 1 + rng() % 200;
    sam += "p" + std::to_string(k / 2) + "\t" + (k % 2 ? "147" : "99") + "\t" +
           (k % 3 ? "chr1" : "chr" + std::to_string(k % 7)) + "\t" + std::to_string(rng() % 999) +
           "\t" + std::to_string(rng() % 70) + "\t" + kCigars[k % 5] + "\t=\t" +
           std::to_string(rng() % 999) + "\t0\t" + std::string(seqLength, "ACGT"[k % 4]) + "\t*\n";
  }
  return sam;
}

std::string fastaText() {
  std::mt19937 rng(6);
  std::string fa;
  for (int e = 0; e < 120; ++e) {
    fa += ">e" + std::to_string(e) + "\n";
    for (int l = static_cast<int>(rng() % 6); l > 0; --l)
      fa += std::string(e % 29 == 5 ? 9000 : rng() % 80, "ACGT"[rng() % 4]) + "\n";
  }
  return fa;
}

// Members of small deflate blocks, one empty among them; with `checkpoints`, a checkpoint
// index of many checkpoints beside the file.
void writeGzip(const std::string& path, const std::string& text, bool checkpoints) {
  const std::string bytes =
      gzip::gzipMembers(text, {text.size() / 2, 0}, {6, Z_DEFAULT_STRATEGY, 1});
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  ::unlink(hts::gzipIndexPath(path).c_str());
  if (!checkpoints) return;
  hts::FileSource source(path);
  hts::GzipStream stream(source, gzip::smallSpacing(1500));
  gzip::streamAll(stream);
  stream.writeIndex(hts::gzipIndexPath(path));
}

class GzipColumn : public testing::TestWithParam<FeatureCase> {};

TEST_P(GzipColumn, EqualsThePlainTextsColumn) {
  const FeatureCase& c = GetParam();
  const std::string indexer = c.indexer;
  const std::string text = indexer == "sam"     ? samText()
                           : indexer == "fasta" ? fastaText()
                                                : gzip::fastqText(60000, 8);
  std::vector<std::uint64_t> starts =
      indexer == "sam" ? lineStarts(text) : markedLines(text, indexer == "fasta" ? '>' : '@');
  const auto entries = static_cast<std::uint32_t>(starts.size());
  if (indexer == "fasta") starts.push_back(text.size());
  // In file order, and for SAM and FASTQ reversed with a repeat, so that reads go back across
  // checkpoints. (A FASTA entry's bound is the next offset, so FASTA keeps the file order.)
  std::vector<std::vector<std::uint64_t>> orders{starts};
  if (indexer != "fasta") {
    orders.emplace_back(starts.rbegin(), starts.rend());
    orders.back().push_back(starts[0]);
  }

  TempDir dir;
  SweepCall plain;
  plain.indexer = c.indexer;
  plain.feature = c.feature;
  plain.input = dir.write("in.txt", text);
  plain.wide = true;
  for (const auto& offsets : orders) {
    plain.offsets = offsets;
    plain.entries = indexer == "fasta" ? entries : static_cast<std::uint32_t>(offsets.size());
    plain.index = dir.write("plain.idx", "");
    ASSERT_TRUE(sweep(plain).ok());
    const std::string expected = readFile(plain.index);

    for (const bool checkpoints : {true, false}) {
      SCOPED_TRACE(checkpoints ? "checkpoint index given" : "checkpoint index missing");
      SweepCall packed = plain;
      packed.input = dir.file("in.txt.gz");
      writeGzip(packed.input, text, checkpoints);
      packed.index = dir.write("packed.idx", "head");
      const Outcome o = sweep(packed);
      ASSERT_TRUE(o.ok()) << o.identifier << ": " << o.message;
      EXPECT_EQ(readFile(packed.index), "head" + expected);
      EXPECT_TRUE(fileExists(hts::gzipIndexPath(packed.input)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Features, GzipColumn, testing::ValuesIn(kFeatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A checkpoint index of another file is not used: it is built again, and the column is right.
TEST(GzipInput, StaleCheckpointIndexIsBuiltAgain) {
  TempDir dir;
  const std::string sam = samText();
  writeGzip(dir.file("other.sam.gz"), sam.substr(0, sam.size() / 3), true);
  writeGzip(dir.file("in.sam.gz"), sam, false);
  ASSERT_EQ(::rename(dir.file("other.sam.gz.gzx").c_str(), dir.file("in.sam.gz.gzx").c_str()), 0);
  SweepCall c;
  c.feature = "EndPosition";
  c.wide = true;
  c.offsets = lineStarts(sam);
  c.entries = static_cast<std::uint32_t>(c.offsets.size());
  c.input = dir.write("in.sam", sam);
  c.index = dir.write("plain.idx", "");
  ASSERT_TRUE(sweep(c).ok());
  const std::string stale = readFile(dir.file("in.sam.gz.gzx"));
  c.input = dir.file("in.sam.gz");
  c.index = dir.write("packed.idx", "");
  ASSERT_TRUE(sweep(c).ok());
  EXPECT_EQ(readFile(c.index), readFile(dir.file("plain.idx")));
  EXPECT_FALSE(readFile(dir.file("in.sam.gz.gzx")) == stale);
}

// A stop while the checkpoint index is built (the poll before the first entry, then one per
// piece of text), and damaged data: the column file as it was, no checkpoint index, nothing
// else left.
TEST(GzipInput, StopsAndDamageWhileTheCheckpointsAreBuiltLeaveNothing) {
  const std::string sam = samText();
  const std::string good = gzip::gzipMember(sam);
  std::string damaged = good;
  damaged[damaged.size() / 2] ^= 0x21;
  const struct {
    const char* name;
    std::string bytes;
    const char* stopAfter;
    const char* id;
  } cases[] = {
      {"stop", good, "2", "zymbra:traitsweep:IterruptedByUser"},
      {"damaged", damaged, "", "zymbra:traitsweep:CannotReadInFile"},
      {"cut", good.substr(0, good.size() - 5), "", "zymbra:traitsweep:CannotReadInFile"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    SweepCall c;
    c.feature = "Position";
    c.wide = true;
    c.input = dir.write("in.sam.gz", k.bytes);
    c.index = dir.write("out.idx", "before");
    c.offsets = lineStarts(sam);
    c.entries = static_cast<std::uint32_t>(c.offsets.size());
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", k.stopAfter);
    const Outcome o = sweep(c);
    EXPECT_EQ(o.identifier, k.id);
    EXPECT_EQ(readFile(c.index), "before");
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"in.sam.gz", "out.idx"}));
  }
}

}  // namespace
}  // namespace seqseek::test
