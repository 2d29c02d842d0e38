// The random reader's decoders: a batch of reads sorted by position decodes each stretch of
// text once, a read of text it holds decodes nothing, and reads past the end give nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hts/gzip_reader.hpp"
#include "hts/gzip_stream.hpp"
#include "tests/hts/gzip_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::gzip {
namespace {

using namespace seqseek::hts;

class GzipReaderCache : public ::testing::Test {
 protected:
  void SetUp() override {
    text_ = fastqText(3000000, 6);
    path_ = dir_.write("r.fq.gz", gzipMember(text_, {6, Z_DEFAULT_STRATEGY, 1}));
    source_ = std::make_unique<FileSource>(path_);
    stream_ = std::make_unique<GzipStream>(*source_, smallSpacing(50000));
    streamAll(*stream_);
  }
  GzipReader reader(GzipReaderOptions o = {}) {
    return GzipReader(*source_, stream_->checkpoints(), text_.size(), o);
  }
  void expectRead(GzipReader& r, std::uint64_t pos, std::size_t n) {
    std::string buf(n, '\0');
    const std::size_t got = r.readAt(pos, reinterpret_cast<std::uint8_t*>(buf.data()), n);
    ASSERT_EQ(got, std::min<std::uint64_t>(n, text_.size() - pos));
    ASSERT_EQ(buf.substr(0, got), text_.substr(pos, got)) << pos;
  }
  TempDir dir_;
  std::string text_, path_;
  std::unique_ptr<FileSource> source_;
  std::unique_ptr<GzipStream> stream_;
};

TEST_F(GzipReaderCache, SortedReadsDecodeTheTextOnce) {
  ASSERT_GE(stream_->checkpoints().points().size(), 40u);
  std::mt19937_64 random(1);
  std::vector<std::uint64_t> at(3000);
  for (auto& p : at) p = random() % (text_.size() - 300);
  std::sort(at.begin(), at.end());
  GzipReader r = reader();
  for (std::uint64_t p : at) expectRead(r, p, 300);
  // One decoder goes through the text from the first read to the last, never back.
  EXPECT_EQ(r.stats().starts, 1u);
  EXPECT_LE(
      r.stats().textDecoded,
      at.back() + 300 -
          stream_->checkpoints().points()[stream_->checkpoints().find(at.front())].at.textPos +
          (64u << 10));
}

TEST_F(GzipReaderCache, ReadsOfHeldTextDecodeNothing) {
  GzipReader r = reader();
  expectRead(r, 1000000, 5000);
  const GzipReaderStats first = r.stats();
  EXPECT_EQ(first.starts, 1u);
  expectRead(r, 1000100, 300);
  expectRead(r, 1002000, 3000);
  EXPECT_EQ(r.stats().starts, first.starts);
  EXPECT_EQ(r.stats().textDecoded, first.textDecoded);
}

TEST_F(GzipReaderCache, UnsortedReadsStartAtTheirCheckpoint) {
  GzipReaderOptions o;
  o.decoders = 2;
  GzipReader r = reader(o);
  std::mt19937_64 random(2);
  std::uint64_t expected = 0;
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t p = random() % text_.size();
    expectRead(r, p, 1000);
    expected += 1;
  }
  // At most one start per read, and never more text than the reads' intervals hold.
  EXPECT_LE(r.stats().starts, expected);
  EXPECT_LE(r.stats().textDecoded, expected * (50000 + 200000));
}

TEST_F(GzipReaderCache, ReadsAtAndPastTheEnd) {
  GzipReader r = reader();
  expectRead(r, text_.size() - 10, 100);
  std::uint8_t b[4];
  EXPECT_EQ(r.readAt(text_.size(), b, 4), 0u);
  EXPECT_EQ(r.readAt(text_.size() + 100, b, 4), 0u);
  EXPECT_EQ(r.readAt(5, b, 0), 0u);
}

}  // namespace
}  // namespace seqseek::test::gzip
