// Against samtools: the boundary list must hold the record starts that `samtools faidx` and
// `samtools fqidx` imply, and the keys their names.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/entrymap/entrymap_call.hpp"

namespace seqseek::test {
namespace {

// Five columns come from faidx; fqidx adds a sixth, the quality offset, which stays 0 for rows
// without it.
struct FaiRow {
  std::string name;
  std::uint64_t length, offset, lineBases, lineWidth, qualOffset = 0;
};

std::vector<FaiRow> readFai(const std::string& path) {
  std::vector<FaiRow> rows;
  std::istringstream in(readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    FaiRow r;
    fields >> r.name >> r.length >> r.offset >> r.lineBases >> r.lineWidth >> r.qualOffset;
    rows.push_back(r);
  }
  return rows;
}

// The end of a record's last sequence line as the .fai rows describe it.
std::uint64_t sequenceEnd(const FaiRow& r) {
  // With offset 6, length 25, 10 bases and 11 bytes a line, two full lines take 22 bytes and the
  // rest 5 + 1, so the end is 34. At length 20 there is no rest and the end is 28. The difference
  // between width and bases is the line ending. lineBases must not be 0.
  std::uint64_t full = r.length / r.lineBases, rest = r.length % r.lineBases;
  return r.offset + full * r.lineWidth + (rest ? rest + (r.lineWidth - r.lineBases) : 0);
}

TEST(Samtools, FastaBoundariesMatchFaidx) {
  std::mt19937 rng(11);
  std::string fa;
  for (int i = 0; i < 40; ++i) {
    fa += ">chr" + std::to_string(i) + (i % 3 ? " some description" : "") + "\n";
    // A length of at least 1 keeps lineBases above zero, which sequenceEnd divides by.
    std::size_t length = 1 + rng() % 500, width = 10 + rng() % 70;
    for (std::size_t k = 0; k < length; k += width)
      fa += std::string(std::min(width, length - k), "ACGT"[rng() % 4]) + "\n";
  }
  TempDir dir;
  IndexCall call;
  call.input = dir.write("multi.fa", fa);
  call.index = dir.file("multi.idx");
  // This must succeed before the rows are read, because it writes the .fai file next to the input.
  ASSERT_EQ(run("samtools faidx " + call.input), 0);
  std::vector<FaiRow> fai = readFai(call.input + ".fai");
  ASSERT_EQ(fai.size(), 40u);

  Outcome r = call.run();
  ASSERT_TRUE(r.ok()) << r.identifier;
  IndexFile f = readIndex(call.index);
  std::vector<std::uint64_t> want{0};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fai.size(); ++i) {
    names.push_back(fai[i].name);
    // Records follow each other without gaps, so the end of one sequence is the start of the next
    // record. The last boundary is the file size, giving 41 offsets for 40 records.
    want.push_back(i + 1 < fai.size() ? sequenceEnd(fai[i]) : fileSize(call.input));
  }
  EXPECT_EQ(f.offsets, want);
  EXPECT_EQ(f.keys, names);
}

TEST(Samtools, FastqBoundariesMatchFqidx) {
  std::mt19937 rng(12);
  std::string fq;
  for (int i = 0; i < 60; ++i) {
    std::size_t length = 1 + rng() % 300;
    std::string quality;
    for (std::size_t k = 0; k < length; ++k) quality += static_cast<char>('!' + rng() % 42);
    if (i % 4 == 0) quality[0] = '@';  // a quality line that looks like a record start
    fq += "@read" + std::to_string(i) + "/1 x\n" + std::string(length, 'A') + "\n+\n" + quality +
          "\n";
  }
  TempDir dir;
  IndexCall call;
  call.kind = "fastq";
  call.input = dir.write("reads.fq", fq);
  call.index = dir.file("reads.idx");
  ASSERT_EQ(run("samtools fqidx " + call.input), 0);
  std::vector<FaiRow> fai = readFai(call.input + ".fai");
  ASSERT_EQ(fai.size(), 60u);

  Outcome r = call.run();
  ASSERT_TRUE(r.ok()) << r.identifier;
  IndexFile f = readIndex(call.index);
  std::vector<std::uint64_t> want{0};
  std::vector<std::string> names;
  for (const FaiRow& row : fai) {
    names.push_back(row.name);
    // A first record "@read0/1 x" with 5 bases has its quality at 11 + 6 + 2 = 19, so the next
    // record starts at 19 + 5 + 1 = 25.
    want.push_back(row.qualOffset + row.length + 1);  // past the one-line quality
  }
  // Checks the arithmetic above against the real file, since here the last boundary is derived
  // from the row and not taken from the size.
  EXPECT_EQ(want.back(), fileSize(call.input));
  EXPECT_EQ(f.offsets, want);
  EXPECT_EQ(f.keys, names);
  // 60 records of four lines each.
  EXPECT_EQ(scalar(r.out(1)), 240);
}

}  // namespace
}  // namespace seqseek::test
