// A BAI that does not belong to its BAM: an error that says so where the fetch can tell, and a
// warning on the console when the BAI is older than the BAM (rewritten after it was indexed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

std::string records(const std::string& references, int count) {
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n" + references;
  for (int i = 0; i < count; ++i)
    sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(1 + 7 * i) +
           "\t30\t20M\t*\t0\t0\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\n";
  return sam;
}

const std::string kOneReference = "@SQ\tSN:chr1\tLN:100000\n";
const std::string kTwoReferences = kOneReference + "@SQ\tSN:chr2\tLN:100000\n";

Outcome starts(const std::string& bam, const std::string& bai) {
  return callAlignport(1, str("getstartsinref"), str(bam), str(bai), num(0));
}

TEST(IndexMatchTest, AnIndexOfAnotherFileIsNamedInTheError) {
  TempDir dir;
  const std::string small = makeBam(dir, "small", records(kOneReference, 20));
  const std::string large = makeBam(dir, "large", records(kOneReference, 9000));
  const std::string twoRefs = makeBam(dir, "two_refs", records(kTwoReferences, 20));
  struct Case {
    const char* name;
    std::string bam;
    std::string bai;
    const char* message;
  };
  const Case cases[] = {
      {"PastTheEnd", small, baiOf(large),
       "BAM file ends before its BAI index does: the BAM was cut or the BAI is another file's."},
      {"OtherReferenceCount", small, baiOf(twoRefs), "BAI index does not match the BAM file."},
  };
  for (const Case& c : cases) {
    Outcome o = starts(c.bam, c.bai);
    EXPECT_EQ(o.identifier, "zymbra:alignport:CorruptedBAMFile") << c.name;
    EXPECT_EQ(o.message, c.message) << c.name;
  }
  // The index of the file itself still answers.
  EXPECT_TRUE(starts(small, baiOf(small)).ok());
}

void setModified(const std::string& path, long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(IndexMatchTest, AnIndexOlderThanItsBamIsWarnedOf) {
  TempDir dir;
  const std::string bam = makeBam(dir, "stale", records(kOneReference, 20));
  const std::string bai = baiOf(bam);
  setModified(bam, 2000000000);
  setModified(bai, 1999999999);
  const std::string warning = "Warning: BAI index " + bai + " is older than BAM file " + bam +
                              ": rebuild it with indexbamfile.\n";
  Outcome o = starts(bam, bai);
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  EXPECT_EQ(o.console, warning);
  Outcome dump = callAlignport(0, str("dumpinfobyregion"), str(bam), str(bai), str("chr1:1-10"));
  EXPECT_EQ(dump.console.rfind(warning, 0), 0u) << dump.console;
  // Indexed after the BAM was written, or in the same instant: no warning.
  for (long bamTime : {1999999998L, 1999999999L}) {
    setModified(bam, bamTime);
    Outcome fresh = starts(bam, bai);
    ASSERT_TRUE(fresh.ok()) << fresh.identifier;
    EXPECT_EQ(fresh.console, "") << bamTime;
  }
}

}  // namespace
}  // namespace seqseek::test::alignport
