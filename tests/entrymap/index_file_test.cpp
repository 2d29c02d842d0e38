// The entry-index file: header bytes, both layouts and widths, the spill past the memory
// budget, a failing disk, and what a stopped call leaves behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "index/index_writer.hpp"
#include "tests/entrymap/entrymap_call.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndexWriter;
using index::toOffset;

constexpr HostError kWriteError{"test:WriteError", "write failed"};

std::string le32(std::uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
std::string le64(std::uint64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); }

// Two FASTA records, narrow and wide, keys on and off: the whole file spelled byte by byte.
TEST(IndexFile, HeaderKeysAndTableBytes) {
  TempDir dir;
  IndexCall call;
  call.input = dir.write("two.fa", ">r1 x\nACGT\n>r2\nGG\n");  // records at 0 and 11, size 18
  call.index = dir.file("two.idx");
  call.entryDelimiter = "//";
  for (double wide : {0.0, 1.0}) {
    for (double keys : {0.0, 1.0}) {
      call.wide = wide;
      call.keys = keys;
      ASSERT_TRUE(call.run().ok());
      const std::string keyList = keys != 0 ? "r1\nr2\n" : "";
      std::string want("ZQRidx\x01 2.0\0", 12);
      want += le32(2);
      want += le64(keys != 0 ? 512 : 0);
      want += le64(512 + keyList.size());
      want += '\x01';
      want += wide != 0 ? '\x01' : '\x00';
      want += std::string("\x2F\x2F\x09\x00", 4);
      want.resize(512, '\0');
      want += keyList;
      for (std::uint64_t v : {0, 11, 18})
        want += wide != 0 ? le64(v) : le32(static_cast<std::uint32_t>(v));
      EXPECT_EQ(readFile(call.index), want) << "wide " << wide << " keys " << keys;
    }
  }
}

TEST(IndexFile, FailedWritesAreReported) {
  TempDir dir;
  IndexCall call;
  call.input = dir.write("in.fa", ">a\nAC\n");
  call.index = "/dev/full";
  for (double keys : {0.0, 1.0}) {
    call.keys = keys;
    Outcome r = call.run();
    EXPECT_EQ(r.identifier, "zymbra:entrymap:CannotWriteIdxFile");
    EXPECT_EQ(r.message, "Could not write output index file.");
  }
}

// A stop at a poll leaves the header area zero and the key lines written so far, no offsets.
TEST(IndexFile, StopMidScanLeavesHeaderAreaAndKeysSoFar) {
  struct StopCase {
    const char* kind;
    const char* content;
    const char* poll;
    double keys;
    std::string keptKeys;
  };
  const StopCase cases[] = {
      {"fasta", ">a\nA\n>b\nC\n>c\nG\n", "5", 1, "a\nb\n"},
      {"fasta", ">a\nA\n>b\nC\n>c\nG\n", "1", 1, ""},
      {"fasta", ">a\nA\nA\nA\n>b\nC\n", "3", 1, "a\n"},  // among passed sequence lines
      {"fasta", ">a\nA\n>b\nC\n>c\nG\n", "5", 0, ""},
      {"fastq", "@a\nA\n+\nI\n@b\nC\n+\nI\n@c\nG\n+\nI\n", "3", 1, "a\nb\n"},
      {"fastq", "@a\nA\n+\nI\n@b\nC\n+\nI\n@c\nG\n+\nI\n", "2", 0, ""},
  };
  for (const StopCase& c : cases) {
    TempDir dir;
    IndexCall call;
    call.kind = c.kind;
    call.input = dir.write("in.txt", c.content);
    call.index = dir.file("in.idx");
    call.keys = c.keys;
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", c.poll);
    Outcome r = call.run();
    EXPECT_EQ(r.identifier, "zymbra:entrymap:IterruptedByUser") << c.kind << " " << c.poll;
    EXPECT_EQ(r.message, "Operation terminated by user.");
    EXPECT_EQ(readFile(call.index), std::string(512, '\0') + c.keptKeys) << c.kind << " " << c.poll;
  }
}

TEST(IndexFile, NarrowOffsetsKeepTheLow32Bits) {
  EXPECT_EQ(toOffset<std::uint32_t>(0x1'0000'0010ull), 0x10u);
  EXPECT_EQ(toOffset<std::uint32_t>(0xFFFF'FFFFull), 0xFFFF'FFFFu);
  EXPECT_EQ(toOffset<std::uint64_t>(0x1'0000'0010ull), 0x1'0000'0010ull);
}

// A record past 4 GiB in a sparse file: the narrow index holds the low 32 bits of the true
// positions (the wide table is covered by the writer tests; one scan of 4 GiB is enough).
TEST(IndexFile, SparseInputPastFourGiB) {
  TempDir dir;
  const std::string path = dir.file("sparse.fa");
  const std::uint64_t at = (std::uint64_t{1} << 32) + 100;
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, ">a\nAC\n", 6, 0), 6);
    ASSERT_EQ(::pwrite(fd, "\n>far\nGG\n", 9, static_cast<off_t>(at - 1)), 9);
    ::close(fd);
  }
  IndexCall call;
  call.input = path;
  call.index = dir.file("sparse.idx");
  Outcome r = call.run();
  ASSERT_TRUE(r.ok()) << r.identifier;
  EXPECT_EQ(scalar(r.out(0)), 2);
  EXPECT_EQ(scalar(r.out(1)), 5);  // the run of zeros ends in a newline: one line
  IndexFile f = readIndex(call.index);
  EXPECT_EQ(f.keys, (std::vector<std::string>{"a", "far"}));
  EXPECT_EQ(f.offsets, (std::vector<std::uint64_t>{0, 100, 108}));
}

template <class Offset>
class WriterTest : public ::testing::Test {};
using Widths = ::testing::Types<std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(WriterTest, Widths);

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  while (dirent* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  ::closedir(d);
  return names;
}

std::string keyOf(std::size_t i) {
  std::string key = std::to_string(i);
  key.insert(0, 1, 'k');
  return key;
}

// Writes entries (start, end) through the writer with a budget of a few offsets, so that the
// offsets spill (with keys) or stream (without); a larger budget lets the buffer grow first.
template <class Offset>
IndexFile writeEntries(const TempDir& dir, bool contiguous, bool keys, std::size_t count,
                       std::size_t budget = 3 * sizeof(Offset)) {
  const std::string path = dir.file("out.idx");
  EntryIndexWriter<Offset> writer(
      UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)), path, contiguous, keys,
      kWriteError, budget);
  writer.reserveHeader();
  for (std::size_t i = 0; i < count; ++i) {
    if (keys) writer.appendKey(keyOf(i));
    writer.addEntry(0x1'0000'0000ull * i + 10 * i, 10 * i + 7);
  }
  writer.addClosing(10 * count);
  writer.writeTable(static_cast<std::uint32_t>(count), sizeof(Offset) == 8 ? 1 : 0, "");
  writer.close();
  return readIndex(path);
}

TYPED_TEST(WriterTest, BothLayoutsThroughSpillAndStream) {
  using Offset = TypeParam;
  for (bool contiguous : {false, true}) {
    for (bool keys : {false, true}) {
      for (auto [count, budget] : {std::pair<std::size_t, std::size_t>{0, 3 * sizeof(Offset)},
                                   {1, 3 * sizeof(Offset)},
                                   {2, 3 * sizeof(Offset)},
                                   {50, 3 * sizeof(Offset)},
                                   {40000, std::size_t{256} << 10}}) {
        TempDir dir;
        IndexFile f = writeEntries<Offset>(dir, contiguous, keys, count, budget);
        std::vector<std::uint64_t> want;
        std::vector<std::string> wantKeys;
        for (std::size_t i = 0; i < count; ++i) {
          want.push_back(toOffset<Offset>(0x1'0000'0000ull * i + 10 * i));
          if (!contiguous) want.push_back(10 * i + 7);
          if (keys) wantKeys.push_back(keyOf(i));
        }
        if (contiguous) want.push_back(10 * count);
        EXPECT_EQ(f.offsets, want) << contiguous << keys << count;
        EXPECT_EQ(f.keys, wantKeys);
        EXPECT_EQ(f.entryCount, count);
        EXPECT_EQ(f.contiguity, contiguous ? 1 : 0);
        EXPECT_EQ(f.keyListOffset, keys ? 512u : 0u);
        // The spill file is gone from the folder from the moment it is made.
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"out.idx"});
      }
    }
  }
}

// Destroyed unfinished (a raise mid-scan), the writer keeps the header area and the keys.
TYPED_TEST(WriterTest, UnfinishedFileKeepsHeaderAreaAndKeys) {
  using Offset = TypeParam;
  for (bool keys : {false, true}) {
    TempDir dir;
    const std::string path = dir.file("out.idx");
    {
      EntryIndexWriter<Offset> writer(UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644)),
                                      path, true, keys, kWriteError, 2 * sizeof(Offset));
      writer.reserveHeader();
      for (int i = 0; i < 20; ++i) {
        if (keys) writer.appendKey("key");
        writer.addStart(i);
      }
    }
    std::string want(512, '\0');
    for (int i = 0; keys && i < 20; ++i) want += "key\n";
    EXPECT_EQ(readFile(path), want) << keys;
  }
}

}  // namespace
}  // namespace seqseek::test
