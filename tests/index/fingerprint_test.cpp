// The source fingerprint: the size and the first and last 64 KiB of the indexed file, held
// against a same-size edit at each edge of the two windows of a file larger than both together;
// a file not written since it was recorded, known without a read of its edges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "index/entry_index.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

constexpr std::size_t kWindow = 64 * 1024;

// A FASTA file of 200 KiB: three windows' worth, so that its middle lies in neither.
std::string bigFasta() {
  std::string text;
  for (int r = 0; text.size() < 200 * 1024; ++r) {
    text += ">r" + std::to_string(r) + "\n";
    for (int l = 0; l < 40; ++l) text += std::string(60, "ACGT"[(r + l) % 4]) + "\n";
  }
  return text;
}

bool sourceFound(const std::string& fa, const std::string& idx) {
  index::EntryIndex ix(idx, {fa, [](const std::string&) {}});
  try {
    ix.checkSource();
    return true;
  } catch (const index::Error& e) {
    EXPECT_NE(std::string(e.what()).find("changed after it was indexed"), std::string::npos)
        << e.what();
    return false;
  }
}

TEST(Fingerprint, SameSizeEditsAtTheEdgesOfBothWindowsAreFound) {
  const std::string text = bigFasta();
  ASSERT_GT(text.size(), 3 * kWindow);
  // The last byte of the first window, the first and the last byte of the second.
  const std::size_t at[] = {kWindow - 1, text.size() - kWindow, text.size() - 1};
  for (std::size_t pos : at) {
    TempDir dir;
    const std::string fa = dir.write("x.fa", text);
    const std::string idx = dir.write("x.fa.idx", sequenceIndex(text, '>'));
    index::recordSource(idx, fa, "fasta");
    std::string edited = text;
    edited[pos] = edited[pos] == 'A' ? 'C' : 'A';
    dir.write("x.fa", edited);
    EXPECT_FALSE(sourceFound(fa, idx)) << "an edit at byte " << pos << " went unseen";
  }
}

// Bytes this process has read through system calls so far.
std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value)
    if (field == "rchar:") return value;
  return 0;
}

std::uint64_t bytesToCheck(const std::string& fa, const std::string& idx) {
  const std::uint64_t before = bytesRead();
  EXPECT_TRUE(sourceFound(fa, idx));
  return bytesRead() - before;
}

// A file recorded when it had not changed for a while is known again by its change time,
// device and inode without a read of its edges; once its change time moves (a chmod, an edit
// with its modification time put back), its edges are read, and an edit is found.
TEST(Fingerprint, AFileUnwrittenSinceItWasRecordedIsKnownWithoutReadingItsEdges) {
  const std::string text = bigFasta();
  TempDir dir;
  const std::string fa = dir.write("x.fa", text);
  const std::string idx = dir.write("x.fa.idx", sequenceIndex(text, '>'));
  index::recordSource(idx, fa, "fasta");
  EXPECT_GE(bytesToCheck(fa, idx), 2 * kWindow) << "a file just written is known by its edges";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  index::recordSource(idx, fa, "fasta");
  EXPECT_LT(bytesToCheck(fa, idx), kWindow);
  ASSERT_EQ(::chmod(fa.c_str(), 0600), 0);
  EXPECT_GE(bytesToCheck(fa, idx), 2 * kWindow);
  struct stat before {};
  ASSERT_EQ(::stat(fa.c_str(), &before), 0);
  std::string edited = text;
  edited[1] = 'X';
  dir.write("x.fa", edited);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, fa.c_str(), times, 0), 0);
  EXPECT_FALSE(sourceFound(fa, idx));
}

}  // namespace
}  // namespace seqseek::test
