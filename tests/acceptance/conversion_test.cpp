// alignport's conversions, sorting and indexing on the SAM and BAM files of htslib's test data,
// each result read back by samtools and compared with samtools' own answer for the same file.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/acceptance/htslib_data.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::acceptance {
namespace {

using alignport::callAlignport;

std::string records(const std::string& path) { return samtools({"view", "--no-PG", path}); }

class AcceptanceConversions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dataFolder().empty()) return;
    dir_ = new TempDir;
    std::vector<std::string> rejected;
    files_ = alignmentFiles(*dir_, rejected);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dataFolder().empty()) GTEST_SKIP() << missingDataMessage();
    ASSERT_FALSE(files_.empty()) << "samtools accepted none of the SAM and BAM files";
  }

  // The conversions refuse a file whose header lists no reference, or that has no record.
  static bool convertible(const AlignmentFile& f) {
    return !references(f.header).empty() && !f.records.empty();
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::vector<AlignmentFile> files_;
};

TEST_F(AcceptanceConversions, Sam2BamKeepsEveryRecord) {
  int n = 0;
  for (const AlignmentFile& f : files_) {
    if (!f.name.ends_with(".sam")) continue;
    SCOPED_TRACE(f.name);
    const std::string source = dataFolder() + "/" + f.name;
    const std::string out = dir_->file("sam2bam" + std::to_string(n++) + ".bam");
    Outcome o = callAlignport(0, str("sam2bam"), str(source), str(out));
    if (!convertible(f)) {
      EXPECT_FALSE(o.ok());
      continue;
    }
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    EXPECT_EQ(records(out), records(source));
    EXPECT_EQ(samtools({"view", "-H", "--no-PG", out}), f.header);
  }
}

// FASTQ and FASTA hold each record's name, bases and qualities as stored (no reverse
// complement); a record without qualities gets one blank per base.
TEST_F(AcceptanceConversions, Bam2BamWritesWhatSamtoolsReads) {
  int n = 0;
  for (const AlignmentFile& f : files_) {
    if (!convertible(f)) continue;
    SCOPED_TRACE(f.name);
    std::string fastq, fasta;
    const std::string& sam = f.records;
    for (const std::string& line : lines(sam)) {
      const std::vector<std::string> r = fields(line);
      const std::string seq = r[9] == "*" ? "" : r[9];
      const std::string qual = r[10] == "*" ? std::string(seq.size(), ' ') : r[10];
      fastq += "@" + r[0] + "\n" + seq + "\n+\n" + qual + "\n";
      fasta += ">" + r[0] + "\n" + seq + "\n";
    }
    auto convert = [&](const std::string& format) {
      const std::string out = dir_->file("bam2bam" + std::to_string(n++) + "." + format);
      Outcome o = callAlignport(0, str("bam2bam"), str(f.bam), str("bam"), str(out), str(format),
                                column<std::uint32_t>({}));
      EXPECT_TRUE(o.ok()) << format << ": " << o.identifier << " " << o.message;
      return out;
    };
    EXPECT_EQ(readFile(convert("fastq")), fastq);
    EXPECT_EQ(readFile(convert("fasta")), fasta);
    EXPECT_EQ(readFile(convert("sam")), sam);
    EXPECT_EQ(records(convert("bam")), sam);
  }
}

// bamsort must order the records as samtools sort does, ties included, and indexbamfile must
// build the BAI that samtools index builds for the sorted file.
TEST_F(AcceptanceConversions, SortAndIndexMatchSamtools) {
  int n = 0;
  for (const AlignmentFile& f : files_) {
    if (f.records.empty()) continue;
    SCOPED_TRACE(f.name);
    const std::string prefix = dir_->file("sorted" + std::to_string(n++));
    Outcome o = callAlignport(0, str("bamsort"), str(f.bam), str(prefix));
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    const std::string sorted = prefix + ".bam";
    // samtools sort refuses a header it cannot mark as sorted (MM-explicit.sam); the order is
    // then compared with the sorted copy that samtools indexes, when it sorted that itself.
    const std::string peer = prefix + ".peer.bam";
    if (run(alignport::shell({"samtools", "sort", "--no-PG", "-o", peer, f.bam}) +
            " >/dev/null 2>&1") == 0) {
      EXPECT_EQ(records(sorted), records(peer));
    } else {
      std::cout << "samtools sort refuses " << f.name << "; order not compared\n";
    }

    Outcome i = callAlignport(0, str("indexbamfile"), str(sorted), str(sorted + ".bai"));
    ASSERT_TRUE(i.ok()) << i.identifier << " " << i.message;
    ASSERT_EQ(run(alignport::shell({"samtools", "index", sorted, prefix + ".peer.bai"})), 0);
    EXPECT_EQ(readFile(sorted + ".bai"), readFile(prefix + ".peer.bai"));
  }
}

}  // namespace
}  // namespace seqseek::test::acceptance
