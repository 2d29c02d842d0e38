/*
 * Turns SAM text into BAM and BAI files on disk, and runs samtools through a quoted shell command
 * for the text the tests compare with. The conversion in makeBam is the base of the rest:
 * largestPositionBam runs it with and without its second record, measures where the records of
 * both files end, and patches the smaller file's index to fit the larger file. Failed steps are
 * recorded as non-fatal expectations, so a helper still returns and its caller carries on.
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
    if (!in) return bam;
    hts::SamFile out(hts::samopen(bam.c_str(), "wb", in->header));
    EXPECT_TRUE(out) << "cannot write " << bam;
    if (!out) return bam;
    hts::Bam1 record = hts::newRecord();
    int r;
    // A result of -1 is the normal end of the input; a lower one means a record could not be
    // parsed, which the check after the loop reports.
    while ((r = hts::samread(in.get(), record.get())) >= 0)
      EXPECT_GE(hts::samwrite(out.get(), record.get()), 0);
    EXPECT_EQ(r, -1) << "malformed SAM fixture " << name;
    EXPECT_EQ(hts::samclose(out.release()), 0);
  }
  // Indexing has to wait until the scope above has closed the BAM, or its last blocks might not be
  // on disk.
  if (index) {
    EXPECT_EQ(hts::bam_index_build2(bam.c_str(), baiOf(bam).c_str()), 0) << bam;
  }
  return bam;
}

std::string dataFile(const std::string& name) {
  return std::string(SEQSEEK_SOURCE_DIR) + "/tests/alignport/data/" + name;
}

// A quote inside the text closes the quoted part, adds an escaped quote and opens a new part: a'b
// becomes 'a'\''b'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'')
      quoted += "'\\''";
    else
      quoted += ch;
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
  // An empty region is left out altogether, since a quoted empty word would still reach samtools
  // as an argument.
  if (!region.empty()) {
    command += ' ';
    command += shellQuote(region);
  }
  return capture(command);
}

namespace {

// The virtual offset just past the last record of a BAM file.
std::uint64_t recordsEndOf(const std::string& bam) {
  hts::SamFile file(hts::samopen(bam.c_str(), "rb", nullptr));
  EXPECT_TRUE(file) << bam;
  if (!file) return 0;
  hts::Bam1 record = hts::newRecord();
  // The starting value for a file without records; after that, each successful read moves it.
  std::uint64_t end = file->stream.firstRecord;
  while (hts::samread(file.get(), record.get()) >= 0)
    end = static_cast<std::uint64_t>(bgzf_tell(file->stream.fp->fp.bgzf));
  return end;
}

}  // namespace

LargestPositionBam largestPositionBam(const TempDir& dir) {
  const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:big\tLN:2147483648\n";
  LargestPositionBam f;
  f.r1 = "r1\t0\tbig\t100\t60\t5M\t*\t0\t0\tACGTA\tIIIII\n";
  f.r2 = "r2\t0\tbig\t2147483648\t60\t1M\t*\t0\t0\tA\tI\n";
  f.bam = makeBam(dir, "big", header + f.r1 + f.r2, false);
  const std::string withoutR2 = makeBam(dir, "without_r2", header + f.r1);
  // Its chunk and its pseudo-bin end where r1 ends in that file: make them end where r2 does
  // in this one, as they would if a BAI could hold r2.
  std::string bai = readFile(baiOf(withoutR2));
  const std::uint64_t from = recordsEndOf(withoutR2), to = recordsEndOf(f.bam);
  std::string a(8, '\0'), b(8, '\0');
  // BAI stores offsets as 64-bit little-endian numbers, so the lowest byte goes first: 0x1234
  // becomes 34 12 and six zero bytes.
  for (int k = 0; k < 8; ++k) {
    a[k] = static_cast<char>(from >> (8 * k));
    b[k] = static_cast<char>(to >> (8 * k));
  }
  int replaced = 0;
  for (std::size_t at = bai.find(a); at != std::string::npos; at = bai.find(a, at + 8), ++replaced)
    bai.replace(at, 8, b);
  EXPECT_EQ(replaced, 2) << "the chunk's end and the pseudo-bin's";
  f.bai = dir.write("big.bam.bai", bai);
  return f;
}

}  // namespace seqseek::test::alignport
