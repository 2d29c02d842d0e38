// The gzip stream and the random reader against the text they were made from, over the shapes
// gzip files take: levels and block kinds, many members, empty members, zero padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hts/gzip_index.hpp"
#include "hts/gzip_reader.hpp"
#include "hts/gzip_stream.hpp"
#include "tests/hts/gzip_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::gzip {
namespace {

using namespace seqseek::hts;

struct Case {
  const char* name;
  std::size_t textSize;
  std::vector<std::size_t> members;  // text lengths of the members but the last
  Deflate how;
  std::size_t zeroPadding = 0;  // zero bytes after each member
  std::size_t minCheckpoints = 1;
};

std::string makeFile(const Case& c, const std::string& text) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i <= c.members.size(); ++i) {
    const std::size_t n = i < c.members.size() ? c.members[i] : text.size() - at;
    out += gzipMember(text.substr(at, n), c.how) + std::string(c.zeroPadding, '\0');
    at += n;
  }
  return out;
}

class GzipStreamCase : public ::testing::TestWithParam<Case> {};

// Every byte of the stream, every passed byte through readAt, and random reads through the
// index written at the end, with checkpoints every 20,000 bytes of text.
TEST_P(GzipStreamCase, GivesTheTextAndReadsItBackAtRandom) {
  const Case& c = GetParam();
  const std::string text = fastqText(c.textSize, 11);
  TempDir dir;
  const std::string path = dir.write("reads.fq.gz", makeFile(c, text));
  FileSource source(path);
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    GzipStream stream(source, smallSpacing(20000, threads));
    std::string got;
    std::mt19937 random(5);
    std::string back(3000, '\0');
    for (std::string_view piece = stream.next(); !piece.empty(); piece = stream.next()) {
      got += piece;
      ASSERT_EQ(stream.position(), got.size());
      // Text already passed, near and far behind.
      const std::uint64_t pos = random() % got.size();
      const std::size_t n =
          stream.readAt(pos, reinterpret_cast<std::uint8_t*>(back.data()), back.size());
      ASSERT_EQ(n, std::min<std::uint64_t>(back.size(), got.size() - pos));
      ASSERT_EQ(back.substr(0, n), got.substr(pos, n)) << "readAt " << pos;
    }
    ASSERT_EQ(got, text);
    EXPECT_EQ(stream.readAt(text.size(), reinterpret_cast<std::uint8_t*>(back.data()), 1), 0u);
    EXPECT_GE(stream.checkpoints().points().size(), c.minCheckpoints);
    stream.writeIndex(gzipIndexPath(path));
  }

  GzipIndex index = loadGzipIndex(gzipIndexPath(path), source);
  ASSERT_EQ(index.header.textLength, text.size());
  GzipReader reader(source, index.checkpoints, index.header.textLength);
  std::vector<std::uint64_t> starts;
  for (const auto& p : index.checkpoints.points()) starts.push_back(p.at.textPos);
  std::mt19937 random(9);
  std::string buf(50000, '\0');
  auto check = [&](std::uint64_t pos, std::size_t n) {
    const std::size_t got = reader.readAt(pos, reinterpret_cast<std::uint8_t*>(buf.data()), n);
    ASSERT_EQ(got, pos >= text.size() ? 0 : std::min<std::uint64_t>(n, text.size() - pos));
    ASSERT_EQ(buf.substr(0, got), text.substr(std::min<std::uint64_t>(pos, text.size()), got))
        << "at " << pos;
  };
  // Across every checkpoint, and at random.
  for (std::uint64_t s : starts) check(s >= 10 ? s - 10 : 0, 40);
  for (int i = 0; i < 300 && !text.empty(); ++i)
    check(random() % text.size(), random() % buf.size());
  check(text.size(), 10);
  check(text.size() + 5, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GzipStreamCase,
    ::testing::Values(
        Case{"level6", 400000, {}, {6}, 0, 4}, Case{"level1", 300000, {}, {1}, 0, 3},
        Case{"level9", 300000, {}, {9}, 0, 3},
        Case{"small_blocks", 400000, {}, {6, Z_DEFAULT_STRATEGY, 1}, 0, 10},
        Case{"fixed_blocks", 200000, {}, {6, Z_FIXED}}, Case{"stored_blocks", 200000, {}, {0}},
        Case{"huffman_only", 300000, {}, {6, Z_HUFFMAN_ONLY}, 0, 2},
        Case{"members_and_empty_members", 500000, {0, 50000, 0, 0, 123457, 1, 0}, {6}, 0, 6},
        Case{"many_small_members", 200000, std::vector<std::size_t>(60, 3000), {6}, 0, 5},
        Case{"zero_padding_between_members", 200000, {70000, 0}, {6}, 16, 3},
        Case{"empty_text", 0, {}, {6}, 0, 0}, Case{"one_byte", 1, {}, {6}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that gzip itself makes (a name in the header, members joined by cat) decode as gzip
// and Python's gzip module decode them.
TEST(GzipStreamPeer, AgreesWithGzipAndPython) {
  TempDir dir;
  const std::string a = dir.write("a.fq", fastqText(300000, 1));
  const std::string b = dir.write("b.fq", fastqText(200000, 2));
  ASSERT_EQ(run("gzip -6 -c " + a + " > " + a + ".gz && gzip -1 -c " + b + " > " + b +
                ".gz && cat " + a + ".gz " + b + ".gz > " + dir.file("ab.fq.gz")),
            0);
  const std::string path = dir.file("ab.fq.gz");
  const std::string byGzip = capture("gzip -dc " + path);
  const std::string byPython = capture(
      "/usr/bin/python3 -c 'import gzip,sys; "
      "sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' " +
      path);
  ASSERT_EQ(byGzip.size(), 500000u);
  EXPECT_EQ(byPython, byGzip);
  FileSource source(path);
  GzipStream stream(source, smallSpacing(30000));
  EXPECT_EQ(streamAll(stream), byGzip);
  stream.writeIndex(gzipIndexPath(path));
  GzipIndex index = loadGzipIndex(gzipIndexPath(path), source);
  GzipReader reader(source, index.checkpoints, index.header.textLength);
  std::string buf(1000, '\0');
  for (std::uint64_t pos = 0; pos < byGzip.size(); pos += 7919) {
    const std::size_t n =
        reader.readAt(pos, reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
    ASSERT_EQ(buf.substr(0, n), byGzip.substr(pos, n)) << pos;
  }
}

}  // namespace
}  // namespace seqseek::test::gzip
