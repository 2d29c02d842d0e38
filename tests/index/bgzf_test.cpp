// Indexes of BGZF sources: entries fetched through virtual offsets equal the plain text's, FASTA
// regions equal samtools faidx on the same compressed file (with the .gzi given, or built when
// missing), and the source check sees the end of the compressed data.
#include <gtest/gtest.h>

#include <random>

#include "index/entry_index.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;
using index::Error;

// A FASTA text of a few entries with lines of 60 (and a CRLF entry), from a seed.
std::string genomeText() {
  std::mt19937 rng(7);
  const char bases[] = "ACGTN";
  std::string text;
  const int lengths[] = {5000, 61, 60, 12345, 1};
  for (int e = 0; e < 5; ++e) {
    bool crlf = e == 2;
    text += ">chr" + std::to_string(e + 1) + " entry " + std::to_string(e) + (crlf ? "\r\n" : "\n");
    for (int b = 0; b < lengths[e]; ++b) {
      text.push_back(bases[rng() % 5]);
      if (b % 60 == 59 || b + 1 == lengths[e]) text += crlf ? "\r\n" : "\n";
    }
  }
  return text;
}

std::string samtoolsBases(const std::string& file, const std::string& region) {
  return capture("samtools faidx '" + file + "' '" + region + "' | tail -n +2 | tr -d '\\n'");
}

std::string indexOf(const std::string& text, const std::vector<std::uint64_t>& bounds) {
  IndexSpec s;
  s.table = bounds;
  s.count = static_cast<std::uint32_t>(bounds.size() - 1);
  s.keyLines = markerKeys(text, markerBoundaries(text, '>'));
  return indexBytes(s);
}

class BgzfRegions : public ::testing::TestWithParam<bool> {};

TEST_P(BgzfRegions, EqualSamtoolsOnTheSameFile) {
  const bool gziGiven = GetParam();
  TempDir dir;
  std::string text = genomeText();
  std::string gz = dir.file("g.fa.gz");
  auto bounds = writeBgzf(gz, text, '>', 700, gziGiven);
  dir.write("g.fa.gz.idx", indexOf(text, bounds));
  EXPECT_EQ(fileExists(gz + ".gzi"), gziGiven);

  EntryIndex ix(gz + ".idx");
  EXPECT_TRUE(ix.compressed());
  std::vector<std::string> regions = {"chr1:1-1",         "chr1:55-65",    "chr1:1-5000",
                                      "chr1:4990-6000",   "chr1:690-1500", "chr2:60-61",
                                      "chr3:1-60",        "chr3:30-31",    "chr4:1000-11000",
                                      "chr4:12345-12345", "chr5:1-1"};
  std::vector<std::string> ours;
  for (const std::string& r : regions) {
    std::size_t colon = r.find(':'), dash = r.find('-');
    std::uint64_t i = ix.find(r.substr(0, colon)).at(0);
    std::uint64_t begin = std::stoull(r.substr(colon + 1, dash - colon - 1)) - 1;
    std::uint64_t end = std::stoull(r.substr(dash + 1));
    std::string got;
    ix.fastaRegion(i, begin, end, [&](std::string_view b) { got.append(b); });
    ours.push_back(got);
  }
  EXPECT_TRUE(fileExists(gz + ".gzi"));
  for (std::size_t k = 0; k < regions.size(); ++k)
    EXPECT_EQ(ours[k], samtoolsBases(gz, regions[k])) << regions[k];
}

INSTANTIATE_TEST_SUITE_P(Gzi, BgzfRegions, ::testing::Values(true, false), [](const auto& info) {
  return info.param ? "Given" : "BuiltWhenMissing";
});

// A .gzi that lists the file's blocks but places one of them a byte off in the text passes the
// check on open; the region read through that block is refused, not given with its bytes shifted.
TEST(Bgzf, BlockPlacedElsewhereByTheGziIsRefused) {
  TempDir dir;
  std::string text = genomeText();
  std::string gz = dir.file("g.fa.gz");
  auto bounds = writeBgzf(gz, text, '>', 700, true);
  dir.write("g.fa.gz.idx", indexOf(text, bounds));
  std::string gzi = readFile(gz + ".gzi");
  ASSERT_GT(gzi.size(), 8u + 16 * 4);
  gzi[8 + 16 * 3 + 8] -= 1;  // the text position of the fourth block listed (700 * 4), less one
  dir.write("g.fa.gz.gzi", gzi);

  EntryIndex ix(gz + ".idx");
  std::uint64_t chr1 = ix.find("chr1").at(0);
  for (std::uint64_t begin : {2600, 2750}) {  // in the block before it, and in it
    try {
      ix.fastaRegion(chr1, begin, begin + 10, [](std::string_view) {});
      ADD_FAILURE() << "a region at " << begin << " was read through the misplaced block";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(gz + ".gzi does not match " + gz + ": block at ", 0),
                0u)
          << e.what();
    }
  }
  EXPECT_EQ(readFile(gz + ".gzi"), gzi);
}

// A .gzi that places a block at the wrong compressed offset lacks the block an entry starts
// in: that is the .gzi gone wrong, not a changed file. The blocks are listed again from the file,
// the .gzi rebuilt, and every region read as samtools reads it.
TEST(Bgzf, BlockTheGziDoesNotListIsListedFromTheFile) {
  TempDir dir;
  std::string text = genomeText();
  std::string gz = dir.file("g.fa.gz");
  auto bounds = writeBgzf(gz, text, '>', 700, true);
  dir.write("g.fa.gz.idx", indexOf(text, bounds));
  std::string gzi = readFile(gz + ".gzi");
  ASSERT_GT(gzi.size(), 8u + 16 * 8);
  // chr2 starts in the eighth block (5000 bases of chr1 and their line ends come first).
  const std::uint64_t chr2Block = bounds[1] >> 16;
  std::size_t listed = 0;
  while (listed < 16 && static_cast<std::uint64_t>(
                            static_cast<unsigned char>(gzi[8 + 16 * listed]) |
                            static_cast<unsigned char>(gzi[9 + 16 * listed]) << 8) != chr2Block)
    ++listed;
  ASSERT_LT(listed, 16u) << "chr2's block is not in the .gzi";
  gzi[8 + 16 * listed] += 1;
  dir.write("g.fa.gz.gzi", gzi);

  std::vector<std::string> notices;
  EntryIndex ix(gz + ".idx", {"", [&](const std::string& n) { notices.push_back(n); }});
  std::string got;
  ix.fastaRegion(ix.find("chr2").at(0), 0, 61, [&](std::string_view b) { got.append(b); });
  EXPECT_EQ(got, samtoolsBases(gz, "chr2:1-61"));
  EXPECT_EQ(notices,
            std::vector<std::string>{gz + ".gzi did not match " + gz + ": it was rebuilt"});
  EXPECT_NE(readFile(gz + ".gzi"), gzi);
}

// A .gzi that cannot list the blocks of its file (found by its own shape, before any block is
// read through it) is built again from the file: the regions read are right either way, and the
// .gzi then equals the one htslib writes.
TEST(Bgzf, GziThatCannotListTheFileIsBuiltAgain) {
  const std::string text = genomeText();
  auto le64 = [](const std::string& g, std::size_t at) {
    std::uint64_t v = 0;
    for (int k = 8; k-- > 0;) v = v << 8 | static_cast<unsigned char>(g[at + k]);
    return v;
  };
  auto put64 = [](std::string& g, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) g[at + k] = static_cast<char>(v >> (8 * k));
  };
  const struct {
    const char* name;
    void (*damage)(std::string& gzi, decltype(le64)& get, decltype(put64)& put);
  } kDamages[] = {
      {"CountTooLarge", [](std::string& g, auto& get, auto& put) { put(g, 0, get(g, 0) + 1); }},
      {"CutShort", [](std::string& g, auto&, auto&) { g.resize(g.size() - 16); }},
      {"BlocksOutOfOrder",
       [](std::string& g, auto& get, auto& put) { put(g, 8 + 16, get(g, 8) - 1); }},
      {"TextStepPastABlock",
       [](std::string& g, auto& get, auto& put) { put(g, 16 + 16, get(g, 16 + 16) + 0x10001); }},
      {"LastBlockNotTheFilesLast",
       [](std::string& g, auto& get, auto& put) {
         const std::uint64_t n = get(g, 0);
         put(g, 0, n - 1);
         g.resize(g.size() - 16);
       }},
  };
  for (const auto& c : kDamages) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string gz = dir.file("g.fa.gz");
    auto bounds = writeBgzf(gz, text, '>', 700, true);
    dir.write("g.fa.gz.idx", indexOf(text, bounds));
    const std::string good = readFile(gz + ".gzi");
    std::string bad = good;
    auto get = le64;
    auto put = put64;
    c.damage(bad, get, put);
    dir.write("g.fa.gz.gzi", bad);
    EntryIndex ix(gz + ".idx", {"", [](const std::string&) {}});
    for (const char* key : {"chr1", "chr4"}) {
      std::string got;
      ix.fastaRegion(ix.find(key).at(0), 100, 4000, [&](std::string_view b) { got.append(b); });
      EXPECT_EQ(got, samtoolsBases(gz, std::string(key) + ":101-4000")) << key;
    }
    EXPECT_EQ(readFile(gz + ".gzi"), good);
  }
}

TEST(Bgzf, EntriesThroughVirtualOffsetsEqualThePlainText) {
  TempDir dir;
  struct Case {
    char marker;
    std::string text;
  } cases[] = {{'>', genomeText()},
               {'@', "@r1\nACGT\n+\nIIII\n@r2 x\nGGCC\n+\nI@@@\n@r3\nT\n+\nI\n"}};
  for (const Case& c : cases) {
    for (std::size_t block : {std::size_t{5}, std::size_t{64}, std::size_t{65280}}) {
      std::string gz = dir.file("s.gz");
      auto bounds = writeBgzf(gz, c.text, c.marker, block, false);
      IndexSpec s;
      s.table = bounds;
      s.count = static_cast<std::uint32_t>(bounds.size() - 1);
      s.keys = false;
      dir.write("s.gz.idx", indexBytes(s));
      auto plain = markerBoundaries(c.text, c.marker);
      ASSERT_EQ(bounds.size(), plain.size());
      EntryIndex ix(gz + ".idx");
      for (std::uint64_t i = 0; i < ix.count(); ++i) {
        std::string got;
        ix.entry(i, [&](std::string_view p) { got.append(p); });
        ASSERT_EQ(got, c.text.substr(plain[i], plain[i + 1] - plain[i]))
            << "block " << block << " entry " << i;
      }
    }
  }
}

TEST(Bgzf, SourceCheckSeesTheEndOfTheCompressedData) {
  TempDir dir;
  std::string text = genomeText();
  std::string gz = dir.file("g.fa.gz");
  auto bounds = writeBgzf(gz, text, '>', 700, true);
  dir.write("g.fa.gz.idx", indexOf(text, bounds));
  EXPECT_EQ(EntryIndex(gz + ".idx").sourceReport(), "ok");

  writeBgzf(gz, text + ">chr6\nAC\n", '>', 700, true);  // more data after the indexed end
  EXPECT_EQ(EntryIndex(gz + ".idx").sourceReport(),
            gz + " changed after it was indexed: rebuild the index");

  IndexSpec narrow;
  narrow.table = bounds;
  narrow.count = static_cast<std::uint32_t>(bounds.size() - 1);
  narrow.keys = false;
  narrow.width = 4;
  dir.write("narrow.idx", indexBytes(narrow));
  EXPECT_EQ(EntryIndex(dir.file("narrow.idx"), {gz, {}}).sourceReport(),
            dir.file("narrow.idx") + ": holds 4-byte offsets, which cannot address the BGZF file " +
                gz + ": rebuild the index with 8-byte offsets");

  writeBgzf(gz, text, '>', 700, true);
  std::string bytes = readFile(gz);
  dir.write("g.fa.gz", bytes.substr(0, bytes.size() / 2));  // truncated
  EntryIndex cut(gz + ".idx");
  EXPECT_NE(cut.sourceReport(), "ok");
  EXPECT_THROW(cut.entry(4, [](std::string_view) {}), Error);
}

}  // namespace
}  // namespace seqseek::test
