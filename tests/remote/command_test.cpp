// seqseek get, keys, stat and index on files of a real web server: regions and entries equal what
// samtools prints of the local copies, an index is found beside the data on the server or built
// into the cache folder by one stream of the file, nothing is written to the server's folder,
// and a missing file, a stopped server and a file replaced on the server are errors naming the
// URL (exit status 1), never a short answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "tests/support/nginx.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tools/seqseek/seqseek_run.hpp"

namespace seqseek::test {
namespace {

// Two chromosomes of lines of 60 bases, and a short third.
std::string fastaText() {
  std::mt19937 rng(21);
  std::string text;
  for (auto [name, length] : {std::pair{"chr1", 300000}, {"chr2", 120001}, {"chrM", 59}}) {
    text += std::string(">") + name + " test\n";
    for (int b = 0; b < length; ++b) {
      text += "ACGT"[rng() % 4];
      if (b % 60 == 59 || b + 1 == length) text += '\n';
    }
  }
  return text;
}

std::string fastqText(int reads) {
  std::mt19937 rng(22);
  std::string text;
  for (int r = 0; r < reads; ++r) {
    std::string seq, qual;
    for (int b = 0; b < 40 + r % 90; ++b) {
      seq += "ACGT"[rng() % 4];
      qual += static_cast<char>('!' + rng() % 41);
    }
    text += "@read" + std::to_string(r) + "\n" + seq + "\n+\n" + qual + "\n";
  }
  return text;
}

class RemoteCommand : public testing::Test {
 protected:
  void SetUp() override {
    if (!NginxServer::available())
      GTEST_SKIP() << "nginx is not installed: scripts/setup installs it";
    std::filesystem::create_directory(work_.file("www"));
    std::filesystem::create_directory(work_.file("local"));
    server_ = std::make_unique<NginxServer>(work_.file("www"));
    ASSERT_TRUE(server_->running());
  }
  // Writes NAME into the local folder (bgzip-compressed when `bgzf`) and copies it to the
  // served one; returns the local path.
  std::string publish(const std::string& name, const std::string& text, bool bgzf) {
    std::string path = work_.write("local/" + name, text);
    if (bgzf) {
      EXPECT_EQ(run("bgzip '" + path + "'"), 0);
      path += ".gz";
    }
    std::filesystem::copy_file(
        path, work_.file("www/" + std::filesystem::path(path).filename().string()));
    return path;
  }
  void serve(const std::string& local) {
    std::filesystem::copy_file(
        local, work_.file("www/" + std::filesystem::path(local).filename().string()),
        std::filesystem::copy_options::overwrite_existing);
  }
  Outcome seqseek(const std::string& args) {
    return test::seqseek(work_.path(), args,
                         "no_proxy=127.0.0.1 SEQSEEK_CACHE_DIR=" + shellQuote(work_.file("cache")));
  }

  TempDir work_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(RemoteCommand, RegionsOfARemoteFastaEqualSamtoolsOnTheLocalCopy) {
  const std::string local = publish("ref.fa", fastaText(), true);
  ASSERT_EQ(seqseek("index " + shellQuote(local)).status, 0);
  serve(local + ".idx");
  serve(local + ".gzi");
  const auto served = filesIn(work_.file("www"));
  const std::string regions = "chr1:1000-2000 chr1:299990-300000 chr2:60-181 chrM";
  const std::string expected = capture("samtools faidx '" + local + "' " + regions);
  auto mark = server_->mark();
  Outcome got = seqseek("get " + server_->url("ref.fa.gz") + " " + regions);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, expected);
  const auto requests = server_->requestsSince(mark);
  std::printf("regions of %s: %zu requests, %llu bytes\n", local.c_str(), requests.size(),
              static_cast<unsigned long long>(NginxServer::bytesOf(requests)));
  EXPECT_LE(requests.size(), 8u);
  EXPECT_EQ(filesIn(work_.file("www")), served);
}

TEST_F(RemoteCommand, WithoutAServedIndexOneIsBuiltIntoTheCacheByOneStreamAndKept) {
  const std::string text = fastqText(40000);
  publish("reads.fq", text, true);
  auto mark = server_->mark();
  Outcome first = seqseek("get " + server_->url("reads.fq.gz") + " read17 read3999");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("seqseek index: 40000 entries"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find(work_.file("cache")), std::string::npos) << first.err;
  const std::string expected =
      capture("samtools fqidx -n 1000 '" + work_.file("local/reads.fq.gz") + "' read17 read3999");
  EXPECT_EQ(first.out, expected);
  // The file was read whole once, for the index.
  std::uint64_t wholeReads = 0;
  for (const auto& r : server_->requestsSince(mark))
    wholeReads +=
        r.target == "/reads.fq.gz" && r.bytes * 2 > fileSize(work_.file("www/reads.fq.gz"));
  EXPECT_EQ(wholeReads, 1u);

  // The next run uses the index of the cache: no build, and a few requests.
  mark = server_->mark();
  Outcome again = seqseek("get " + server_->url("reads.fq.gz") + " read3000");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_LE(server_->requestsSince(mark).size(), 5u);
  EXPECT_EQ(filesIn(work_.file("www")), std::vector<std::string>{"reads.fq.gz"});

  Outcome keys = seqseek("keys " + server_->url("reads.fq.gz"));
  EXPECT_EQ(keys.status, 0) << keys.err;
  EXPECT_EQ(keys.out.substr(0, 12), "read0\nread1\n");
  Outcome stat = seqseek("stat " + server_->url("reads.fq.gz"));
  EXPECT_NE(stat.out.find("source\t" + server_->url("reads.fq.gz") + "\n"), std::string::npos);
  EXPECT_NE(stat.out.find("source-check\tok\n"), std::string::npos) << stat.out;

  // Another file in its place: a new index is built for it, and the old one leaves the cache.
  work_.write("local/other.fq", fastqText(1000));
  ASSERT_EQ(run("bgzip -c '" + work_.file("local/other.fq") + "' > '" +
                work_.file("www/reads.fq.gz") + "'"),
            0);
  Outcome replaced = seqseek("get " + server_->url("reads.fq.gz") + " read999");
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(replaced.err.find("seqseek index: 1000 entries"), std::string::npos) << replaced.err;
  EXPECT_EQ(replaced.out,
            capture("samtools fqidx -n 1000 '" + work_.file("www/reads.fq.gz") + "' read999"));
  std::size_t indexes = 0;
  for (const std::string& name : filesIn(work_.file("cache"))) indexes += name.ends_with(".idx");
  EXPECT_EQ(indexes, 1u);
}

TEST_F(RemoteCommand, AnIndexOfARemoteFileBuiltLocallyReadsItBack) {
  publish("reads.fq", fastqText(500), false);
  const std::string idx = work_.file("reads.idx");
  Outcome built = seqseek("index -o " + shellQuote(idx) + " " + server_->url("reads.fq"));
  ASSERT_EQ(built.status, 0) << built.err;
  Outcome got = seqseek("get " + shellQuote(idx) + " read42");
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out,
            capture("samtools fqidx -n 1000 '" + work_.file("local/reads.fq") + "' read42"));
  EXPECT_EQ(seqseek("index --fai " + server_->url("reads.fq")).status, 1);
}

TEST_F(RemoteCommand, RegionsOfARemoteBamEqualSamtoolsView) {
  std::mt19937 rng(23);
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:200000\n";
  for (int i = 0; i < 3000; ++i) {
    std::string seq;
    for (int b = 0; b < 80; ++b) seq += "ACGT"[rng() % 4];
    sam += "q" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i * 60) +
           "\t60\t80M\t*\t0\t0\t" + seq + "\t*\n";
  }
  const std::string samPath = work_.write("local/reads.sam", sam);
  const std::string bam = work_.file("local/reads.bam");
  ASSERT_EQ(
      run("samtools view -b -o '" + bam + "' '" + samPath + "' && samtools index '" + bam + "'"),
      0);
  serve(bam);
  Outcome missing = seqseek("get " + server_->url("reads.bam") + " chr1:1000-2000");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("has no index beside it on the server"), std::string::npos)
      << missing.err;
  Outcome indexed = seqseek("index " + server_->url("reads.bam"));
  EXPECT_EQ(indexed.status, 1);
  EXPECT_NE(indexed.err.find("is BAM on a remote store: index a local copy"), std::string::npos)
      << indexed.err;
  serve(bam + ".bai");
  Outcome got = seqseek("get " + server_->url("reads.bam") + " chr1:50000-60000");
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, capture("samtools view '" + bam + "' chr1:50000-60000"));
}

TEST_F(RemoteCommand, AMissingFileAStoppedServerAndAReplacedFileAreErrors) {
  Outcome missing = seqseek("get " + server_->url("nothing.fa.gz") + " chr1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "seqseek get: " + server_->url("nothing.fa.gz") + ": cannot open: 404 Not Found\n");
  EXPECT_EQ(missing.out, "");

  const std::string local = publish("ref.fa", fastaText(), true);
  ASSERT_EQ(seqseek("index " + shellQuote(local)).status, 0);
  // The record of the source, which tells a replaced file, is served with the index.
  serve(local + ".idx");
  serve(local + ".idx.lookup");
  ASSERT_EQ(seqseek("get " + server_->url("ref.fa.gz.idx") + " chrM").status, 0);
  // The same name, other bytes of the same size.
  std::string other = readFile(local);
  other[other.size() / 2] ^= 1;
  other[other.size() - 100] ^= 1;
  work_.write("www/ref.fa.gz", other);
  Outcome replaced = seqseek("get " + server_->url("ref.fa.gz.idx") + " chrM");
  EXPECT_EQ(replaced.status, 1);
  EXPECT_EQ(replaced.err, "seqseek get: " + server_->url("ref.fa.gz") +
                              " changed after it was indexed: rebuild the index\n");

  server_->stop();
  Outcome stopped = seqseek("get " + server_->url("ref.fa.gz.idx") + " chrM");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err, "seqseek get: " + server_->url("ref.fa.gz.idx") +
                             ": cannot open: Connection refused\n");
  EXPECT_EQ(stopped.out, "");
}

}  // namespace
}  // namespace seqseek::test
