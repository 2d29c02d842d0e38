// Fetches with worker threads: a region spanning many compressed blocks is read through a
// handle and a pool of the fetch's own and gives what the calling thread gives, and a damaged
// block met after the seek to a region ends every threaded read path with an error, never with a
// hang or with an answer that looks complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "alignport/hts/fetch_rows.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/alignport/hts/shared_bam.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::alignport {
namespace {

using namespace seqseek::hts;

constexpr int kPerReference = 12000;

// Sorted records over two references with varied bases, `onChr1` and `onChr2` of them: with
// kPerReference, each reference spans some forty compressed blocks (over a megabyte). The
// records of chr1 are the same whatever the count, so that a file with fewer begins as one with
// more.
std::string recordsOn(int onChr1, int onChr2) {
  std::string sam =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:200000\n@SQ\tSN:chr2\tLN:200000\n";
  std::uint32_t seed = 2026;
  for (int ref = 1; ref <= 2; ++ref) {
    for (int i = 0; i < (ref == 1 ? onChr1 : onChr2); ++i) {
      std::string bases, quals;
      for (int k = 0; k < 100; ++k) {
        seed = seed * 1103515245u + 12345u;
        bases += "ACGT"[(seed >> 16) & 3];
        quals += static_cast<char>('!' + ((seed >> 20) % 40));
      }
      sam += "r" + std::to_string(ref) + "_" + std::to_string(i) + "\t0\tchr" +
             std::to_string(ref) + "\t" + std::to_string(1 + i * 15) + "\t30\t100M\t*\t0\t0\t" +
             bases + "\t" + quals + "\n";
    }
  }
  return sam;
}

std::string manyRecords() { return recordsOn(kPerReference, kPerReference); }

// The file offset of the compressed block in which the named record starts.
std::size_t blockHolding(const std::string& bam, const std::string& name) {
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  Bam1 record = newRecord();
  for (;;) {
    const std::int64_t at = bgzf_tell(file->stream.fp->fp.bgzf);
    if (samread(file.get(), record.get()) < 0) return 0;
    if (name == bam_get_qname(record.get())) return static_cast<std::size_t>(at >> 16);
  }
}

// The threads of this process, as the kernel counts them.
int threadsNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

struct Seen {
  std::vector<std::string> names;
  std::vector<std::int64_t> starts;
  int mostThreads = 0;
};

int collect(const bam1_t* b, void* data) {
  auto* seen = static_cast<Seen*>(data);
  seen->names.emplace_back(bam_get_qname(b));
  seen->starts.push_back(b->core.pos);
  if (seen->names.size() % 1000 == 1) seen->mostThreads = std::max(seen->mostThreads, threadsNow());
  return 0;
}

struct Fetched {
  Seen seen;
  int result = 0;
};

Fetched fetch(const std::string& bam, int tid, std::int64_t begin, std::int64_t end, bool stoppable,
              int threads, std::uint64_t cutTo = 0) {
  ScopedEnv env("ZUL_THREADS", std::to_string(threads));
  Fetched out;
  out.result =
      fetchThroughIndex(bam, baiOf(bam), tid, begin, end, stoppable, &out.seen, collect, cutTo);
  return out;
}

// A row fetch that keeps each record's start and stops after `stopAfter` rows (0: never).
struct StartRows {
  std::vector<std::int64_t> starts;
  std::size_t stopAfter = 0;
  int result = 0;
};

StartRows fetchRows(const std::string& bam, int tid, std::int64_t begin, std::int64_t end,
                    int threads, std::size_t stopAfter = 0) {
  ScopedEnv env("ZUL_THREADS", std::to_string(threads));
  const RowCallbacks rows{
      sizeof(std::int64_t),
      [](const bam1_t* b, void* row) { *static_cast<std::int64_t*>(row) = b->core.pos; },
      [](const void* row, void* data) {
        auto* out = static_cast<StartRows*>(data);
        out->starts.push_back(*static_cast<const std::int64_t*>(row));
        return out->starts.size() == out->stopAfter ? -1 : 0;
      }};
  StartRows out;
  out.stopAfter = stopAfter;
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  BamIndex index(bam_index_load(baiOf(bam).c_str(), file.get()));
  EXPECT_TRUE(file && index);
  if (!file || !index) return out;
  out.result = zkbam_fetch_rows(file->x.bam, index.get(), tid, begin, end, &out, rows);
  return out;
}

class FetchThreadsTest : public SharedBamTest<manyRecords> {};

struct RegionCase {
  const char* region;  // as samtools takes it
  int tid;
  std::int64_t begin;
  std::int64_t end;
  bool pooled;  // spans enough blocks to be read with the workers
};

TEST_F(FetchThreadsTest, PooledReadsGiveWhatTheCallingThreadGives) {
  const RegionCase cases[] = {
      {"chr1", 0, 0, 1 << 29, true},
      {"chr2", 1, 0, 1 << 29, true},
      {"chr2:30001-150000", 1, 30000, 150000, true},
      {"chr2:30001-30500", 1, 30000, 30500, false},
      {"chr1:179900-", 0, 179899, 1 << 29, false},
  };
  for (const RegionCase& c : cases) {
    const std::string peer = capture(shell({"samtools", "view", *bam_, c.region}) + " | cut -f1");
    for (bool stoppable : {false, true}) {
      const Fetched one = fetch(*bam_, c.tid, c.begin, c.end, stoppable, 1);
      const Fetched four = fetch(*bam_, c.tid, c.begin, c.end, stoppable, 4);
      EXPECT_EQ(one.result, 0) << c.region;
      EXPECT_EQ(four.result, 0) << c.region;
      std::string names;
      for (const std::string& n : four.seen.names) names += n + "\n";
      EXPECT_EQ(names, peer) << c.region;
      EXPECT_EQ(four.seen.names, one.seen.names) << c.region;
      EXPECT_EQ(one.seen.mostThreads, threadsNow()) << c.region;
      EXPECT_EQ(four.seen.mostThreads > threadsNow(), c.pooled) << c.region;
    }
    for (int threads : {1, 4}) {
      const StartRows rows = fetchRows(*bam_, c.tid, c.begin, c.end, threads);
      EXPECT_EQ(rows.result, 0) << c.region;
      EXPECT_EQ(rows.starts, fetch(*bam_, c.tid, c.begin, c.end, true, 1).seen.starts)
          << c.region << " " << threads;
    }
  }
}

// The BAI of another file whose chr1 is the start of this one's, and that of one whose chr1 has
// one record more: on every path, with and without workers, a fetch of chr1 reads what the BAI
// leads to, then fails, since the record past where the BAI ends chr1 is still of chr1, or
// since chr1 ends a record before the BAI's count.
TEST_F(FetchThreadsTest, AWholeReferenceThatDisagreesWithTheIndexFailsOnEveryPath) {
  const std::string shorter = makeBam(*dir_, "shorter", recordsOn(kPerReference / 2, 10));
  const std::string longer = makeBam(*dir_, "longer", recordsOn(kPerReference + 1, 10));
  struct Case {
    std::string bai;
    std::size_t delivered;
  };
  for (const Case& c :
       {Case{baiOf(shorter), kPerReference / 2}, Case{baiOf(longer), kPerReference}}) {
    const std::string bam = dir_->file("disagrees.bam");
    dir_->write("disagrees.bam", readFile(*bam_));
    dir_->write("disagrees.bam.bai", readFile(c.bai));
    for (bool stoppable : {false, true}) {
      const Fetched one = fetch(bam, 0, 0, 1 << 29, stoppable, 1);
      const Fetched four = fetch(bam, 0, 0, 1 << 29, stoppable, 4);
      EXPECT_EQ(one.result, kFetchIndexMismatch) << c.bai;
      EXPECT_EQ(four.result, kFetchIndexMismatch) << c.bai;
      EXPECT_EQ(one.seen.names.size(), c.delivered) << c.bai;
      EXPECT_EQ(four.seen.names, one.seen.names) << c.bai;
      EXPECT_GT(four.seen.mostThreads, threadsNow()) << c.bai;
    }
    EXPECT_EQ(fetchRows(bam, 0, 0, 1 << 29, 4).result, kFetchIndexMismatch) << c.bai;
    ScopedEnv env("ZUL_THREADS", "4");
    Outcome o = callAlignport(1, str("getstartsinref"), str(bam), str(baiOf(bam)), num(0));
    EXPECT_EQ(o.identifier, "zymbra:alignport:CorruptedBAMFile") << c.bai;
    EXPECT_EQ(o.message, "BAI index does not match the BAM file.") << c.bai;
  }
}

// A stop seen at a row ends the fetch there, wherever the workers have read to.
TEST_F(FetchThreadsTest, RowFetchStopsAtTheRowThatStopped) {
  for (std::size_t stopAfter : {std::size_t{1}, std::size_t{5000}, std::size_t{kPerReference}}) {
    const StartRows rows = fetchRows(*bam_, 1, 0, 1 << 29, 4, stopAfter);
    EXPECT_EQ(rows.result, -1) << stopAfter;
    EXPECT_EQ(rows.starts.size(), stopAfter);
  }
}

// Some forty thousand records on one position, more than the workers hold of one piece: the
// calling thread reads the rest of that piece, and every record still comes once, in order.
TEST(FetchPiledUp, RecordsBeyondWhatAPieceHoldsComeOnceInOrder) {
  TempDir dir;
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:100000\n";
  std::uint32_t seed = 7;
  for (int i = 0; i < 40000; ++i) {
    std::string bases, quals;  // varied, so that the records span many compressed blocks
    for (int k = 0; k < 150; ++k) {
      seed = seed * 1103515245u + 12345u;
      bases += "ACGT"[(seed >> 16) & 3];
      quals += static_cast<char>('!' + ((seed >> 20) % 40));
    }
    sam += "p" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + i / 20000) +
           "\t30\t150M\t*\t0\t0\t" + bases + "\t" + quals + "\n";
  }
  const std::string bam = makeBam(dir, "piled", sam);
  const std::string peer = capture(shell({"samtools", "view", bam}) + " | cut -f1");
  const Fetched four = fetch(bam, 0, 0, 1 << 29, true, 4);
  EXPECT_EQ(four.result, 0);
  std::string names;
  for (const std::string& n : four.seen.names) names += n + "\n";
  EXPECT_EQ(names, peer);
}

enum class Damage { kBlockHeader, kCutInsideBlock };

struct DamageCase {
  const char* name;
  Damage damage;
  int threads;
  const char* message;  // of each service's CorruptedBAMFile
};

constexpr const char* kCorrupted = "BAM file is corrupted.";
constexpr const char* kCut =
    "BAM file ends before its BAI index does: the BAM was cut or the BAI is another file's.";

class FetchDamagedTest : public FetchThreadsTest, public testing::WithParamInterface<DamageCase> {};

// The damaged block lies in the middle of chr2, so every fetch of chr2 first seeks past chr1. A
// file cut there is cut once its index is loaded (the index of a file already cut is refused
// at the load, as the services below show).
TEST_P(FetchDamagedTest, EveryThreadedPathFailsAfterTheSeek) {
  const DamageCase& c = GetParam();
  std::string data = readFile(*bam_);
  const std::size_t at = blockHolding(*bam_, "r2_" + std::to_string(kPerReference / 2));
  ASSERT_GT(at, 0u);
  const bool cut = c.damage == Damage::kCutInsideBlock;
  if (!cut) data[at] = data[at + 1] = 0;
  const std::string bam = dir_->file(std::string("damaged_") + c.name + ".bam");
  // The intact file's index: the file it was built for, broken afterwards.
  dir_->write(std::string("damaged_") + c.name + ".bam.bai", readFile(baiOf(*bam_)));
  testing::internal::CaptureStderr();
  for (bool stoppable : {false, true}) {
    for (std::int64_t begin : {std::int64_t{0}, std::int64_t{90000}}) {
      dir_->write(std::string("damaged_") + c.name + ".bam", data);
      const Fetched f = fetch(bam, 1, begin, 1 << 29, stoppable, c.threads, cut ? at + 1000 : 0);
      EXPECT_LT(f.result, 0) << stoppable << " " << begin;
      EXPECT_LT(f.seen.names.size(), static_cast<std::size_t>(kPerReference));
    }
  }
  testing::internal::GetCapturedStderr();

  // Each service that fetches, over the damaged part of chr2.
  ScopedEnv env("ZUL_THREADS", std::to_string(c.threads));
  std::vector<std::uint32_t> wanted{1, kPerReference};
  std::vector<std::int32_t> starts;
  for (int i = 0; i < kPerReference; ++i) starts.push_back(i * 15);
  const std::string out = dir_->file(std::string("out_") + c.name + ".sam");
  std::vector<std::pair<const char*, Outcome>> outcomes;
  outcomes.emplace_back("getstartsinref",
                        callAlignport(3, str("getstartsinref"), str(bam), str(baiOf(bam)), num(1)));
  outcomes.emplace_back(
      "getfeatureinrefbyindex",
      callAlignport(1, str("getfeatureinrefbyindex"), str(bam), str(baiOf(bam)), str("Position"),
                    num(1), column<std::uint32_t>(wanted), column<std::int32_t>(starts)));
  outcomes.emplace_back("dumpinfoinrefbyindex",
                        callAlignport(0, str("dumpinfoinrefbyindex"), str(bam), str(baiOf(bam)),
                                      num(1), num(1), num(2)));
  outcomes.emplace_back("writesambyregion",
                        callAlignport(0, str("writesambyregion"), str(bam), str(baiOf(bam)),
                                      str(out), str("chr2"), num(1), num(0)));
  for (const auto& [service, o] : outcomes) {
    EXPECT_EQ(o.identifier, "zymbra:alignport:CorruptedBAMFile") << service;
    EXPECT_EQ(o.message, c.message) << service;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FetchThreadsTest, FetchDamagedTest,
    // Damaged compressed data is left out: htslib 1.16's workers report it but drop one 32-byte
    // queue entry, which the leak checker would flag.
    testing::Values(DamageCase{"BlockHeaderOneThread", Damage::kBlockHeader, 1, kCorrupted},
                    DamageCase{"BlockHeaderFourThreads", Damage::kBlockHeader, 4, kCorrupted},
                    DamageCase{"CutInsideBlockOneThread", Damage::kCutInsideBlock, 1, kCut},
                    DamageCase{"CutInsideBlockFourThreads", Damage::kCutInsideBlock, 4, kCut}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test::alignport
