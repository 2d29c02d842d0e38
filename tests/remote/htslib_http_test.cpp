// htslib's remote reading, which the reader's URLs go through, against a real web server: byte
// ranges through hFILE, a BAM region through its remote BAI, and the errors of a missing file
// and of a server that has stopped.
#include <gtest/gtest.h>
#include <htslib/hfile.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/support/nginx.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

// Owners of htslib's handles, released silently (the results of hclose and hts_close are
// marked for use, and an owner has no one to tell).
template <auto Fn>
struct Release {
  template <class T>
  void operator()(T* p) const noexcept {
    if constexpr (std::is_void_v<decltype(Fn(p))>) {
      Fn(p);
    } else if (Fn(p) != 0) {
      return;
    }
  }
};
using HFile = std::unique_ptr<hFILE, Release<&hclose>>;
using HtsFile = std::unique_ptr<htsFile, Release<&hts_close>>;
using SamHdr = std::unique_ptr<sam_hdr_t, Release<&sam_hdr_destroy>>;
using HtsIdx = std::unique_ptr<hts_idx_t, Release<&hts_idx_destroy>>;
using HtsItr = std::unique_ptr<hts_itr_t, Release<&hts_itr_destroy>>;
using Bam1 = std::unique_ptr<bam1_t, Release<&bam_destroy1>>;

// Runs the test in a folder of its own (htslib may save a remote index into the current one).
class RemoteTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!NginxServer::available())
      GTEST_SKIP() << "nginx is not installed: scripts/setup installs it";
    old_ = std::filesystem::current_path();
    std::filesystem::create_directory(work_.file("www"));
    std::filesystem::create_directory(work_.file("cwd"));
    std::filesystem::current_path(work_.file("cwd"));
    server_ = std::make_unique<NginxServer>(work_.file("www"));
    ASSERT_TRUE(server_->running());
  }
  void TearDown() override {
    server_.reset();
    if (!old_.empty()) std::filesystem::current_path(old_);
  }
  bool cwdEmpty() const { return std::filesystem::is_empty(work_.file("cwd")); }

  // htslib's libcurl reaches the test's server directly, not through a proxy.
  ScopedEnv noProxy_{"no_proxy", "127.0.0.1"};
  TempDir work_;
  std::filesystem::path old_;
  std::unique_ptr<NginxServer> server_;
};

// A sorted BAM of `reads` 100-base reads over one 4 Mb reference, with its BAI, as NAME.bam in
// `dir`.
std::string makeBam(const TempDir& dir, const std::string& name, int reads) {
  std::mt19937 rng(7);
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:4000000\n";
  const std::string bases = "ACGT";
  for (int i = 0; i < reads; ++i) {
    std::string seq(100, 'A'), qual(100, 'I');
    for (int k = 0; k < 100; ++k) {
      seq[k] = bases[rng() % 4];
      qual[k] = static_cast<char>(33 + rng() % 42);
    }
    sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i * 3900000LL / reads) +
           "\t60\t100M\t*\t0\t0\t" + seq + "\t" + qual + "\n";
  }
  std::string samPath = dir.write(name + ".sam", sam), bam = dir.file(name + ".bam");
  EXPECT_EQ(
      run("samtools view -b -o '" + bam + "' '" + samPath + "' && samtools index '" + bam + "'"),
      0);
  return bam;
}

// The records of [begin, end) of chr1, as SAM lines, through the index loaded with `flags`.
std::vector<std::string> region(const std::string& path, hts_pos_t begin, hts_pos_t end,
                                int flags) {
  std::vector<std::string> lines;
  HtsFile file(hts_open(path.c_str(), "r"));
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return lines;
  }
  SamHdr header(sam_hdr_read(file.get()));
  HtsIdx index(sam_index_load3(file.get(), path.c_str(), nullptr, flags));
  if (!header || !index) {
    ADD_FAILURE() << "no header or index for " << path;
    return lines;
  }
  HtsItr it(sam_itr_queryi(index.get(), 0, begin, end));
  Bam1 b(bam_init1());
  kstring_t text = KS_INITIALIZE;
  while (sam_itr_next(file.get(), it.get(), b.get()) >= 0) {
    if (sam_format1(header.get(), b.get(), &text) >= 0) lines.emplace_back(text.s, text.l);
  }
  ks_free(&text);
  return lines;
}

TEST_F(RemoteTest, ByteRangesReadAsTheLocalBytesAndCostLittleOfTheFile) {
  std::string data(8 << 20, '\0');
  std::mt19937 rng(3);
  for (auto& c : data) c = static_cast<char>(rng());
  work_.write("www/blob", data);

  auto mark = server_->mark();
  HFile h(hopen(server_->url("blob").c_str(), "r"));
  ASSERT_TRUE(h) << std::strerror(errno);
  for (off_t at : {off_t{5'000'000}, off_t{123}, off_t{(8 << 20) - 10}}) {
    char buffer[10];
    ASSERT_EQ(hseek(h.get(), at, SEEK_SET), at);
    ASSERT_EQ(hread(h.get(), buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), data.substr(at, 10)) << "at " << at;
  }
  h.reset();
  auto requests = server_->requestsSince(mark);
  EXPECT_LE(requests.size(), 4u);
  EXPECT_LT(NginxServer::bytesOf(requests), data.size() / 4);
  bool ranged = false;
  for (const auto& r : requests) ranged |= r.status == 206 && r.range == "bytes=5000000-";
  EXPECT_TRUE(ranged);
}

TEST_F(RemoteTest, ABamRegionReadsAsTheLocalOneWithoutLeavingTheIndexBehind) {
  std::string bam = makeBam(work_, "www/reads", 60000);
  auto local = region(bam, 2'000'000, 2'010'000, 0);
  ASSERT_GT(local.size(), 100u);

  auto mark = server_->mark();
  EXPECT_EQ(region(server_->url("reads.bam"), 2'000'000, 2'010'000, 0), local);
  auto requests = server_->requestsSince(mark);
  EXPECT_LE(requests.size(), 8u);
  EXPECT_LT(NginxServer::bytesOf(requests), std::filesystem::file_size(bam) / 4);
  // Without HTS_IDX_SAVE_REMOTE the downloaded BAI stays in memory; with it, htslib writes
  // it into the current folder.
  EXPECT_TRUE(cwdEmpty());
  EXPECT_EQ(region(server_->url("reads.bam"), 0, 50'000, HTS_IDX_SAVE_REMOTE),
            region(bam, 0, 50'000, 0));
  EXPECT_TRUE(std::filesystem::exists("reads.bam.bai"));
}

TEST_F(RemoteTest, AMissingFileAndAStoppedServerAreErrors) {
  errno = 0;
  EXPECT_FALSE(HFile(hopen(server_->url("missing.bam").c_str(), "r")));
  EXPECT_EQ(errno, ENOENT);
  auto requests = server_->requestsSince(0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 404);

  work_.write("www/blob", std::string(4 << 20, 'x'));
  HFile open(hopen(server_->url("blob").c_str(), "r"));
  ASSERT_TRUE(open);
  server_->stop();
  // A seek beyond what was already buffered needs a new request: it fails (htslib says
  // "Illegal seek", not that the server is gone) rather than leave a later read to come back
  // short as if the file had ended.
  errno = 0;
  EXPECT_EQ(hseek(open.get(), 3'000'000, SEEK_SET), -1);
  EXPECT_EQ(errno, ESPIPE);
  errno = 0;
  EXPECT_FALSE(HFile(hopen(server_->url("blob").c_str(), "r")));
  EXPECT_EQ(errno, ECONNREFUSED);
}

}  // namespace
}  // namespace seqseek::test
