// What the threaded read tests share: a BAM file of many compressed blocks built once for a test
// suite, and a region fetch through a BAI.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "alignport/hts/bam.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::alignport {

// Tests that share one BAM file (bam_, with its BAI), built once from the SAM text that
// Records() gives; dir_ holds it and whatever the tests write beside it.
template <std::string (*Records)()>
class SharedBamTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    bam_ = new std::string(makeBam(*dir_, "many", Records()));
  }
  static void TearDownTestSuite() {
    delete bam_;
    delete dir_;
  }
  static inline TempDir* dir_ = nullptr;
  static inline std::string* bam_ = nullptr;
};

// Fetches [begin, end) of reference tid from bam through the BAI at bai (with zkbam_fetch when
// stoppable, bam_fetch otherwise), handing each record to collect with data. With cutTo, the
// BAM file is cut to that many bytes once it is open and its index loaded (a file cut while it
// is read; the index of a file already cut is refused). Returns the fetch's result; 0, with the
// test failed, when the file or the index cannot be opened.
inline int fetchThroughIndex(const std::string& bam, const std::string& bai, int tid,
                             std::int64_t begin, std::int64_t end, bool stoppable, void* data,
                             hts::bam_fetch_f collect, std::uint64_t cutTo = 0) {
  using namespace seqseek::hts;
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  BamIndex index(bam_index_load(bai.c_str(), file.get()));
  EXPECT_TRUE(file && index);
  if (!file || !index) return 0;
  if (cutTo > 0) std::filesystem::resize_file(bam, cutTo);
  return (stoppable ? zkbam_fetch : bam_fetch)(file->x.bam, index.get(), tid, begin, end, data,
                                               collect);
}

}  // namespace seqseek::test::alignport
