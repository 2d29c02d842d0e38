/*
 * Turns SAM text into BAM and BAI files inside a test's temporary folder and runs samtools on them
 * through quoted shell commands. makeBam is the base: it writes the text, copies header and
 * records into a BAM, closes it and only then indexes it. largestPositionBam calls it twice to
 * pair a BAM with the index of a shorter file.
 */
#include "tests/alignport/fixtures.hpp"

#include <gtest/gtest.h>

#include "alignport/hts/bam.hpp"

namespace seqseek::test::alignport {

namespace hts = seqseek::hts;

std::string makeBam(const TempDir& dir, const std::string& name, std::string_view samText,
                    bool index) {
  const std::string sam = dir.write(name + ".sam", samText);
  const std::string bam = dir.file(name + ".bam");
  {
    hts::SamFile in(hts::samopen(sam.c_str(), "r", nullptr));
    EXPECT_TRUE(in) << "cannot read " << sam;
    // EXPECT does not leave the function, so this return keeps the null handle from being used
    // below.
    if (!in) return bam;
    hts::SamFile out(hts::samopen(bam.c_str(), "wb", in->header));
    EXPECT_TRUE(out) << "cannot write " << bam;
    if (!out) return bam;
    hts::Bam1 record = hts::newRecord();
    int r;
    // A negative result ends the loop; only -1 means end of file, so other values fail the check
    // below.
    while ((r = hts::samread(in.get(), record.get())) >= 0)
      EXPECT_GE(hts::samwrite(out.get(), record.get()), 0);
    EXPECT_EQ(r, -1) << "malformed SAM fixture " << name;
    EXPECT_EQ(hts::samclose(out.release()), 0);
  }
  if (index) {
    EXPECT_EQ(hts::bam_index_build2(bam.c_str(), baiOf(bam).c_str()), 0) << bam;
  }
  return bam;
}

std::string dataFile(const std::string& name) {
  return std::string(SEQSEEK_SOURCE_DIR) + "/tests/alignport/data/" + name;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    // A quote cannot be escaped inside single quotes, so it closes them, adds \' and reopens them:
    // it's becomes 'it'\''s'.
    if (ch == '\'') quoted += "'\\''";
    else quoted += ch;
  }
  return quoted + "'";
}

std::string shell(std::initializer_list<std::string> words) {
  std::string command;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    command += shellQuote(word);
  }
  return command;
}

std::string samtoolsView(const std::string& path, const std::string& region) {
  std::string command("samtools view ");
  command += shellQuote(path);
  if (!region.empty()) {
    command += ' ';
    command += shellQuote(region);
  }
  return capture(command);
}

LargestPositionBam largestPositionBam(const TempDir& dir) {
  const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:big\tLN:2147483648\n";
  LargestPositionBam f;
  f.r1 = "r1\t0\tbig\t100\t60\t5M\t*\t0\t0\tACGTA\tIIIII\n";
  f.r2 = "r2\t0\tbig\t2147483648\t60\t1M\t*\t0\t0\tA\tI\n";
  f.bam = makeBam(dir, "big", header + f.r1 + f.r2, false);
  f.bai = baiOf(makeBam(dir, "without_r2", header + f.r1));
  return f;
}

}  // namespace seqseek::test::alignport
