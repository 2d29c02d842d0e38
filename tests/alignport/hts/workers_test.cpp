// Reading with worker threads: whole-file reads through a pool and index builds give what a read
// on the calling thread gives, and a damaged or cut block in the middle of a file gives a
// negative result on every read path, never a short read that looks complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/threads.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/alignport/hts/shared_bam.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::alignport {
namespace {

using namespace seqseek::hts;

constexpr int kRecords = 20000;

// Sorted records over two references with varied bases, so that the file spans some eighty
// compressed blocks.
std::string manyRecords() {
  std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000\n";
  std::uint32_t seed = 12345;
  for (int i = 0; i < kRecords; ++i) {
    const bool first = i < kRecords / 2;
    const int pos = 1 + (first ? i : i - kRecords / 2) * 9;
    std::string bases, quals;
    for (int k = 0; k < 100; ++k) {
      seed = seed * 1103515245u + 12345u;
      bases += "ACGT"[(seed >> 16) & 3];
      quals += static_cast<char>('!' + ((seed >> 20) % 40));
    }
    sam += "q" + std::to_string(i) + (i % 3 ? "\t0\t" : "\t16\t") + (first ? "chr1\t" : "chr2\t") +
           std::to_string(pos) + "\t30\t100M\t*\t0\t0\t" + bases + "\t" + quals + "\n";
  }
  return sam;
}

// Offsets of the BGZF blocks of a file (each block stores its size less one at byte 16).
std::vector<std::size_t> blockOffsets(const std::string& data) {
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at + 18 <= data.size();) {
    offsets.push_back(at);
    at += 1 + (static_cast<unsigned char>(data[at + 16]) | static_cast<unsigned char>(data[at + 17])
                                                               << 8);
  }
  return offsets;
}

int collectName(const bam1_t* b, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(bam_get_qname(b));
  return 0;
}

struct Reads {
  std::vector<std::string> names;
  int last = 0;
};

// Every record of the file, read through a pool of `threads` workers (none for 1).
Reads readAll(const std::string& bam, int threads) {
  Reads out;
  ThreadPool pool(threads);
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  EXPECT_TRUE(file);
  if (!file) return out;
  pool.attach(file.get());
  Bam1 b = newRecord();
  while ((out.last = samread(file.get(), b.get())) >= 0)
    out.names.emplace_back(bam_get_qname(b.get()));
  return out;
}

Reads fetchRegion(const std::string& bam, const std::string& bai, int tid, int begin, int end,
                  bool stoppable, std::uint64_t cutTo = 0) {
  Reads out;
  out.last =
      fetchThroughIndex(bam, bai, tid, begin, end, stoppable, &out.names, collectName, cutTo);
  return out;
}

class WorkersTest : public SharedBamTest<manyRecords> {};

TEST_F(WorkersTest, ResultsEqualThoseOnTheCallingThread) {
  ASSERT_GT(blockOffsets(readFile(*bam_)).size(), 40u);
  const Reads all = readAll(*bam_, 1);
  ASSERT_EQ(all.names.size(), static_cast<std::size_t>(kRecords));
  for (int threads : {2, 4}) {
    Reads again = readAll(*bam_, threads);
    EXPECT_EQ(again.names, all.names) << threads;
    EXPECT_EQ(again.last, -1) << threads;
    // The index built with workers is the one built on the calling thread.
    ScopedEnv env("ZUL_THREADS", std::to_string(threads));
    const std::string bai = dir_->file("workers" + std::to_string(threads) + ".bai");
    ASSERT_EQ(bam_index_build2(bam_->c_str(), bai.c_str()), 0);
    EXPECT_EQ(readFile(bai), readFile(baiOf(*bam_))) << threads;
  }
}

// A file that was handed a pool before its first read keeps that one (no second reader).
TEST_F(WorkersTest, FileAttachedToAPoolReadsThroughIt) {
  ScopedEnv env("ZUL_THREADS", "4");
  ThreadPool pool(workerThreads());
  SamFile file(samopen(bam_->c_str(), "rb", nullptr));
  ASSERT_TRUE(file);
  pool.attach(file.get());
  pool.attach(file.get());
  Bam1 b = newRecord();
  int n = 0, r;
  while ((r = samread(file.get(), b.get())) >= 0) ++n;
  EXPECT_EQ(r, -1);
  EXPECT_EQ(n, kRecords);
}

// A SAM output that gets no record, written with a pool: closes cleanly (and, under the leak
// checker, leaves nothing of the pool's state behind).
TEST_F(WorkersTest, SamOutputWithoutRecordsClosesCleanly) {
  ThreadPool pool(4);
  SamFile in(samopen(bam_->c_str(), "rb", nullptr));
  ASSERT_TRUE(in);
  const std::string path = dir_->file("empty.sam");
  samfile_t* out = samopen(path.c_str(), "w", in->header);
  ASSERT_NE(out, nullptr);
  pool.attach(out);
  EXPECT_EQ(samclose(out), 0);
  EXPECT_EQ(readFile(path), "");
}

enum class Damage { kDeflateData, kBlockHeader, kCutInsideBlock };

struct DamageCase {
  const char* name;
  Damage damage;
  int threads;
};

class DamagedFile : public WorkersTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFile, EveryReadPathGivesANegativeResult) {
  const DamageCase& c = GetParam();
  ScopedEnv env("ZUL_THREADS", std::to_string(c.threads));
  const std::string intact = readFile(*bam_);
  std::string data = intact;
  const std::vector<std::size_t> blocks = blockOffsets(data);
  // A block holding records of chr1, well before the end of that reference.
  const std::size_t at = blocks[blocks.size() / 4];
  switch (c.damage) {
    case Damage::kDeflateData:
      for (std::size_t k = 40; k < 80; ++k) data[at + k] ^= 0x55;
      break;
    case Damage::kBlockHeader:
      data[at] = data[at + 1] = 0;
      break;
    case Damage::kCutInsideBlock:
      data.resize(at + 1000);
      break;
  }
  const std::string bam = dir_->write(std::string("damaged_") + c.name + ".bam", data);
  testing::internal::CaptureStderr();
  Reads all = readAll(bam, c.threads);
  EXPECT_LT(all.last, -1);
  EXPECT_LT(all.names.size(), static_cast<std::size_t>(kRecords));
  // A file cut is cut once its index is loaded: the index of a file already cut is refused.
  const bool cut = c.damage == Damage::kCutInsideBlock;
  for (bool stoppable : {false, true}) {
    if (cut) dir_->write(std::string("damaged_") + c.name + ".bam", intact);
    Reads chr1 = fetchRegion(bam, baiOf(*bam_), 0, 0, 1 << 29, stoppable, cut ? data.size() : 0);
    EXPECT_LT(chr1.last, 0) << stoppable;
    EXPECT_LT(chr1.names.size(), static_cast<std::size_t>(kRecords / 2)) << stoppable;
  }
  EXPECT_LT(bam_index_build2(bam.c_str(), (bam + ".bai").c_str()), 0);
  testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(
    WorkersTest, DamagedFile,
    // Damaged compressed data is read on the calling thread only: htslib 1.16's workers report
    // it correctly but drop one 32-byte queue entry, which the leak checker would flag.
    testing::Values(DamageCase{"DeflateDataOneThread", Damage::kDeflateData, 1},
                    DamageCase{"BlockHeaderOneThread", Damage::kBlockHeader, 1},
                    DamageCase{"BlockHeaderFourThreads", Damage::kBlockHeader, 4},
                    DamageCase{"CutInsideBlockOneThread", Damage::kCutInsideBlock, 1},
                    DamageCase{"CutInsideBlockFourThreads", Damage::kCutInsideBlock, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test::alignport
