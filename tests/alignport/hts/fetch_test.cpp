// Region fetches: the records delivered against samtools' region queries, the reference and
// range checks, the stop rule, and read errors on broken files and foreign indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignport/hts/bam.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test::alignport {
namespace {

using namespace seqseek::hts;

// Sorted; r4 is unmapped but placed (covers its position only), r5 is mapped without a CIGAR
// (no reference span), r6 spans a deletion and a skip, r9 has no reference at all.
constexpr const char* kSorted =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:chr1\tLN:1000\n"
    "@SQ\tSN:chr2\tLN:500\n"
    "@SQ\tSN:chr3\tLN:500\n"
    "r1\t0\tchr1\t100\t30\t10M\t*\t0\t0\tACGTACGTAC\t*\n"
    "r2\t0\tchr1\t105\t30\t10M\t*\t0\t0\tACGTACGTAC\t*\n"
    "r3\t16\tchr1\t150\t30\t5M\t*\t0\t0\tACGTA\t*\n"
    "r4\t4\tchr1\t300\t0\t*\t*\t0\t0\tACGTA\t*\n"
    "r5\t0\tchr1\t400\t30\t*\t*\t0\t0\tACGTA\t*\n"
    "r6\t0\tchr1\t500\t30\t2M10D2M100N2M\t*\t0\t0\tACGTAC\t*\n"
    "r7\t0\tchr2\t1\t30\t4M\t*\t0\t0\tACGT\t*\n"
    "r8\t0\tchr2\t490\t30\t4M\t*\t0\t0\tACGT\t*\n"
    "r9\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*\n";

struct Collected {
  std::vector<std::string> names;
  int stopAfter = -1;  // the callback returns -1 from this call on (counting from 1)
};

int collect(const bam1_t* b, void* data) {
  auto* c = static_cast<Collected*>(data);
  c->names.emplace_back(bam_get_qname(b));
  return c->stopAfter > 0 && static_cast<int>(c->names.size()) >= c->stopAfter ? -1 : 0;
}

std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += n + "\n";
  return s;
}

class LayerFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    bam_ = makeBam(dir_, "sorted", kSorted);
    file_.reset(samopen(bam_.c_str(), "rb", nullptr));
    index_.reset(bam_index_load(baiOf(bam_).c_str(), file_.get()));
    ASSERT_TRUE(file_ && index_);
  }
  // Names that each fetch delivers for the region text; both must agree.
  std::string fetchRegion(const char* region) {
    int tid, begin, end;
    EXPECT_EQ(bam_parse_region(file_->header, region, &tid, &begin, &end), 0) << region;
    Collected a, b;
    EXPECT_EQ(bam_fetch(file_->x.bam, index_.get(), tid, begin, end, &a, collect), 0);
    EXPECT_EQ(zkbam_fetch(file_->x.bam, index_.get(), tid, begin, end, &b, collect), 0);
    EXPECT_EQ(a.names, b.names) << region;
    return joined(a.names);
  }
  TempDir dir_;
  std::string bam_;
  SamFile file_;
  BamIndex index_;
};

TEST_F(LayerFetchTest, DeliversWhatSamtoolsDeliversForTheSameRegion) {
  for (const char* region :
       {"chr1", "chr1:1-1000", "chr1:110-110", "chr1:115-149", "chr1:300-300", "chr1:301-399",
        "chr1:400", "chr1:515-600", "chr1:627-627", "chr2", "chr2:2-489", "chr3", "chr1:1000-"}) {
    EXPECT_EQ(fetchRegion(region),
              capture(shell({"samtools", "view", bam_, region}) + " | cut -f1"))
        << region;
  }
}

TEST_F(LayerFetchTest, NothingForReferencesOutsideTheHeaderOrAnEndBelowTheBegin) {
  for (int tid : {-1, -2, -3, 3, 4, 1000}) {
    Collected c;
    EXPECT_EQ(bam_fetch(file_->x.bam, index_.get(), tid, 0, 1 << 29, &c, collect), 0) << tid;
    EXPECT_EQ(zkbam_fetch(file_->x.bam, index_.get(), tid, 0, 1 << 29, &c, collect), 0) << tid;
    EXPECT_TRUE(c.names.empty()) << tid;
  }
  int tid, begin, end;
  bam_parse_region(file_->header, "chr1:200-100", &tid, &begin, &end);
  Collected c;
  EXPECT_EQ(bam_fetch(file_->x.bam, index_.get(), tid, begin, end, &c, collect), 0);
  EXPECT_EQ(zkbam_fetch(file_->x.bam, index_.get(), tid, begin, end, &c, collect), 0);
  EXPECT_TRUE(c.names.empty());
}

TEST_F(LayerFetchTest, StoppableFetchEndsAtTheFirstNegativeCallback) {
  Collected c;
  c.stopAfter = 2;
  EXPECT_LT(zkbam_fetch(file_->x.bam, index_.get(), 0, 0, 1 << 29, &c, collect), 0);
  EXPECT_EQ(joined(c.names), "r1\nr2\n");
  // The plain fetch ignores what the callback answers.
  Collected all;
  all.stopAfter = 1;
  EXPECT_EQ(bam_fetch(file_->x.bam, index_.get(), 0, 0, 1 << 29, &all, collect), 0);
  EXPECT_EQ(all.names.size(), 6u);
  // A stop on the last record still ends the fetch negative.
  Collected last;
  last.stopAfter = 2;
  EXPECT_LT(zkbam_fetch(file_->x.bam, index_.get(), 1, 0, 1 << 29, &last, collect), 0);
}

TEST_F(LayerFetchTest, ACallbackMayRaiseThroughTheFetch) {
  auto raising = [](const bam1_t*, void*) -> int { throw std::runtime_error("host error"); };
  EXPECT_THROW(zkbam_fetch(file_->x.bam, index_.get(), 0, 0, 1 << 29, nullptr, raising),
               std::runtime_error);
  EXPECT_THROW(bam_fetch(file_->x.bam, index_.get(), 0, 0, 1 << 29, nullptr, raising),
               std::runtime_error);
  // The file is still usable afterwards.
  EXPECT_EQ(fetchRegion("chr2"), "r7\nr8\n");
}

// A file of many records over two references, sorted, spanning many compressed blocks.
std::string manyRecords(int count, const char* prefix) {
  std::string sam = "@SQ\tSN:chr1\tLN:100000\n@SQ\tSN:chr2\tLN:100000\n";
  for (int ref = 1; ref <= 2; ++ref) {
    for (int i = 0; i < count; ++i) {
      sam += prefix;
      sam += std::to_string(i);
      sam += "\t0\tchr";
      sam += std::to_string(ref);
      sam += '\t';
      sam += std::to_string(1 + i * 10);
      sam += "\t30\t20M\t*\t0\t0\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\n";
    }
  }
  return sam;
}

// The index of a file already cut is refused at the load; a file cut once it is open and its
// index loaded ends the fetch negative.
TEST(LayerFetchErrorTest, ATruncatedFileEndsTheFetchNegative) {
  TempDir dir;
  std::string bam = makeBam(dir, "many", manyRecords(4000, "q"));
  SamFile file(samopen(bam.c_str(), "rb", nullptr));
  BamIndex index(bam_index_load(baiOf(bam).c_str(), file.get()));
  ASSERT_TRUE(file && index);
  std::filesystem::resize_file(bam, fileSize(bam) / 3);
  IndexFault fault = IndexFault::kNone;
  EXPECT_FALSE(BamIndex(bam_index_load(baiOf(bam).c_str(), file.get(), &fault)));
  EXPECT_EQ(fault, IndexFault::kPastEnd);
  Collected c;
  testing::internal::CaptureStderr();
  EXPECT_LT(bam_fetch(file->x.bam, index.get(), 1, 0, 1 << 29, &c, collect), 0);
  EXPECT_LT(zkbam_fetch(file->x.bam, index.get(), 1, 0, 1 << 29, &c, collect), 0);
  EXPECT_LT(zkbam_fetch(file->x.bam, index.get(), 0, 0, 1 << 29, &c, collect), 0);
  testing::internal::GetCapturedStderr();
}

TEST(LayerFetchErrorTest, AnIndexOfAnotherFileNeverCrashes) {
  TempDir dir;
  std::string big = makeBam(dir, "big", manyRecords(4000, "q"));
  std::string small = makeBam(dir, "small", manyRecords(50, "s"));
  std::string other = makeBam(dir, "other", manyRecords(3000, "o"));
  // The big file's index points past the end of the smaller ones, and is refused at the load.
  for (const std::string& bam : {small, other}) {
    SamFile file(samopen(bam.c_str(), "rb", nullptr));
    IndexFault fault = IndexFault::kNone;
    EXPECT_FALSE(BamIndex(bam_index_load(baiOf(big).c_str(), file.get(), &fault))) << bam;
    EXPECT_EQ(fault, IndexFault::kPastEnd) << bam;
  }
  // The smaller files' indexes point into data whose blocks lie elsewhere. Whatever a region
  // fetch gives, nothing crashes or reads out of bounds, and a fetch of a whole reference never
  // ends as if complete.
  for (const std::string& bai : {baiOf(small), baiOf(other)}) {
    SamFile file(samopen(big.c_str(), "rb", nullptr));
    BamIndex foreign(bam_index_load(bai.c_str(), file.get()));
    ASSERT_TRUE(file && foreign) << bai;
    for (int tid : {0, 1}) {
      Collected c;
      testing::internal::CaptureStderr();
      (void)zkbam_fetch(file->x.bam, foreign.get(), tid, 20000, 30000, &c, collect);
      const int whole = bam_fetch(file->x.bam, foreign.get(), tid, 0, 1 << 29, &c, collect);
      testing::internal::GetCapturedStderr();
      EXPECT_LT(whole, 0) << bai << " " << tid;
    }
  }
}

}  // namespace
}  // namespace seqseek::test::alignport
