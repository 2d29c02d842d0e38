// Remote files read by ranges through hFILE against a real web server: the bytes equal the
// local file's at every kind of place, a run of neighbouring reads costs one request, a block is
// fetched once, and a missing file, a refused one, a stopped server and a file that shrank on
// the server are errors naming the URL and the status or reason, never a short read.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "hts/hfile_source.hpp"
#include "tests/support/call.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using hts::HFileOptions;
using hts::HFileSource;
using hts::RemoteError;

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class HFileSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!NginxServer::available())
      GTEST_SKIP() << "nginx is not installed: scripts/setup installs it";
    std::filesystem::create_directory(work_.file("www"));
    server_ = std::make_unique<NginxServer>(work_.file("www"));
    ASSERT_TRUE(server_->running());
  }
  std::string serve(const std::string& name, const std::string& bytes) {
    work_.write("www/" + name, bytes);
    return server_->url(name);
  }
  std::string read(const HFileSource& source, std::uint64_t pos, std::size_t n) {
    std::string out(n, '\0');
    out.resize(source.readAt(pos, out.data(), n));
    return out;
  }

  ScopedEnv noProxy_{"no_proxy", "127.0.0.1"};
  TempDir work_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(HFileSourceTest, ReadsEqualTheLocalBytesAcrossBlocksAndAtTheEnd) {
  const std::string data = randomBytes(300'000, 1);
  HFileOptions small;
  small.blockSize = 4096;
  small.cacheBlocks = 8;
  HFileSource source(serve("blob", data), small);
  EXPECT_EQ(source.size(), data.size());
  struct Read {
    std::uint64_t pos;
    std::size_t n;
  };
  // Inside a block, across one and several boundaries, more than the cache holds, the end,
  // past the end, and backwards.
  for (Read r :
       {Read{10, 100}, Read{4090, 12}, Read{8000, 30'000}, Read{100'000, 60'000},
        Read{299'990, 100}, Read{300'000, 5}, Read{400'000, 5}, Read{5, 4096}, Read{0, 300'000}}) {
    const std::string expected = r.pos < data.size() ? data.substr(r.pos, r.n) : "";
    EXPECT_EQ(read(source, r.pos, r.n), expected) << "at " << r.pos << " for " << r.n;
  }
}

TEST_F(HFileSourceTest, SmallAndEmptyFilesComeWithTheFirstAnswer) {
  // Up to two blocks come whole; a larger file costs a read of its last two blocks too.
  for (const std::string& data :
       {std::string(), std::string("ACGT\n"), randomBytes(131071, 2), randomBytes(131072, 2)}) {
    const std::string url = serve("small", data);
    auto mark = server_->mark();
    {
      HFileSource source(url);
      EXPECT_EQ(source.size(), data.size());
      EXPECT_EQ(read(source, 0, data.size() + 10), data);
    }
    EXPECT_EQ(server_->requestsSince(mark).size(), data.size() < 131072 ? 1u : 2u);
  }
}

// The server's log is read once the source is closed: a stream left open mid-file keeps a
// response of the server unfinished.
TEST_F(HFileSourceTest, ARunOfNeighbouringReadsCostsOneRequestAndABlockIsFetchedOnce) {
  const std::string data = randomBytes(8 << 20, 3);
  const std::string url = serve("blob", data);
  auto mark = server_->mark();
  {
    HFileSource source(url);
    // Reads sorted by position over 2 MB from the middle, then again, and the two ends: the
    // first answer and the last block came with the open, the run with one request.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::uint64_t pos = 3'000'000; pos < 5'000'000; pos += 150'000)
        ASSERT_EQ(read(source, pos, 300), data.substr(pos, 300)) << "at " << pos;
    }
    EXPECT_EQ(read(source, 10, 300), data.substr(10, 300));
    EXPECT_EQ(read(source, data.size() - 300, 300), data.substr(data.size() - 300));
    EXPECT_EQ(source.stats().ranges, 2u);
  }
  const auto requests = server_->requestsSince(mark);
  EXPECT_EQ(requests.size(), 3u);
  // The 2 MB the run spans, and what the server had sent ahead into the sockets' buffers.
  EXPECT_LT(NginxServer::bytesOf(requests), data.size() / 2);
}

TEST_F(HFileSourceTest, TwoPlacesReadInTurnsKeepAStreamEach) {
  const std::string data = randomBytes(8 << 20, 7);
  const std::string url = serve("blob", data);
  auto mark = server_->mark();
  {
    HFileSource source(url);
    // An index's key list and its table, say: 2 places, 12 turns, a new block at every turn.
    for (std::uint64_t turn = 0; turn < 12; ++turn) {
      for (std::uint64_t place : {std::uint64_t{1} << 20, std::uint64_t{5} << 20}) {
        const std::uint64_t pos = place + turn * 65536;
        ASSERT_EQ(read(source, pos, 100), data.substr(pos, 100)) << "at " << pos;
      }
    }
  }
  // The open's two; a request for each place; the second stream's first answer, once.
  EXPECT_LE(server_->requestsSince(mark).size(), 6u);
}

TEST_F(HFileSourceTest, TheFingerprintTellsVersionsOfOneSizeApart) {
  std::string data = randomBytes(500'000, 4);
  const std::string url = serve("blob", data);
  const auto before = HFileSource(url).stamp();
  EXPECT_EQ(HFileSource(url).stamp().mtimeNs, before.mtimeNs);
  data[data.size() - 1] ^= 1;
  serve("blob", data);
  const auto after = HFileSource(url).stamp();
  EXPECT_EQ(after.size, before.size);
  EXPECT_NE(after.mtimeNs, before.mtimeNs);
}

struct OpenFault {
  const char* name;
  const char* path;  // served path, created as a folder when it ends in '/'
  int status;
  const char* message;
};

class RemoteOpenFault : public HFileSourceTest, public testing::WithParamInterface<OpenFault> {};

TEST_P(RemoteOpenFault, NamesTheUrlAndTheStatus) {
  const OpenFault& f = GetParam();
  if (std::string(f.path).ends_with("/"))
    std::filesystem::create_directory(work_.file("www/" + std::string(f.path)));
  const std::string url = server_->url(f.path);
  try {
    HFileSource source(url);
    FAIL() << "opened " << url;
  } catch (const RemoteError& e) {
    EXPECT_EQ(std::string(e.what()), url + ": cannot open: " + f.message);
    EXPECT_EQ(e.status(), f.status);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RemoteOpenFault,
                         testing::Values(OpenFault{"missing", "missing.fa.gz", 404,
                                                   "404 Not Found"},
                                         OpenFault{"refused", "folder/", 403, "403 Forbidden"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HFileSourceTest, AStoppedServerIsAnErrorAtOpenAndMidRun) {
  const std::string data = randomBytes(4 << 20, 5);
  const std::string url = serve("blob", data);
  HFileSource source(url);
  EXPECT_EQ(read(source, 1'000'000, 10), data.substr(1'000'000, 10));
  server_->stop();
  std::string buffer(1000, '\0');
  try {
    source.readAt(3'000'000, buffer.data(), buffer.size());
    FAIL() << "read from a stopped server";
  } catch (const RemoteError& e) {
    EXPECT_EQ(std::string(e.what()), url + ": cannot read at byte 2949120: Connection refused");
  }
  // What was read before stays readable.
  EXPECT_EQ(read(source, 1'000'000, 10), data.substr(1'000'000, 10));
  EXPECT_THROW(HFileSource{url}, RemoteError);
}

TEST_F(HFileSourceTest, AFileThatShrankOnTheServerIsAnErrorNotAShortRead) {
  const std::string data = randomBytes(2 << 20, 6);
  const std::string url = serve("blob", data);
  HFileSource source(url);
  serve("blob", data.substr(0, 1 << 20));
  std::string buffer(1000, '\0');
  try {
    source.readAt(1'500'000, buffer.data(), buffer.size());
    FAIL() << "read past the end of the new file";
  } catch (const RemoteError& e) {
    EXPECT_EQ(std::string(e.what()),
              url +
                  " changed on the server while it was read: it held 2097152 bytes and now "
                  "holds 1048576");
  }
}

}  // namespace
}  // namespace seqseek::test
