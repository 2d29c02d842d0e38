// The one index build: the output is never the input, a failed or stopped build keeps the index
// it would replace, and a BGZF input is read once, its .gzi collected on the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "front/build.hpp"
#include "front/error.hpp"
#include "index/entry_index.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

// Polls until the nth, which reports a stop.
class StopAt final : public StopPoll {
 public:
  explicit StopAt(long n) : n_(n) {}
  bool takeStop() override { return ++polls_ == n_; }

 private:
  long n_;
  long polls_ = 0;
};

std::string fasta(int records, int lineLength = 60, int lines = 20) {
  std::mt19937 random(7);
  std::string text;
  for (int r = 0; r < records; ++r) {
    text += ">r" + std::to_string(r) + "\n";
    for (int l = 0; l < lines; ++l) {
      for (int b = 0; b < lineLength; ++b) text += "ACGT"[random() % 4];
      text += '\n';
    }
  }
  return text;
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

front::BuildReport build(const std::string& input, const std::string& output = "") {
  NoStop stop;
  front::BuildRequest r;
  r.input = input;
  r.output = output;
  return front::buildIndex(r, stop);
}

TEST(Build, OutputThatIsTheInputIsRefusedWithNothingChanged) {
  TempDir dir;
  const std::string fa = dir.write("s.fa", fasta(3));
  ASSERT_EQ(::symlink(fa.c_str(), dir.file("link.fa").c_str()), 0);
  ASSERT_EQ(::link(fa.c_str(), dir.file("hard.fa").c_str()), 0);
  for (const std::string& output : {fa, dir.file("link.fa"), dir.file("hard.fa")}) {
    EXPECT_THROW(build(fa, output), front::Error) << output;
    EXPECT_EQ(readFile(fa), fasta(3));
  }
  EXPECT_FALSE(fileExists(fa + ".idx"));
}

TEST(Build, FailedAndStoppedBuildsKeepThePreviousIndex) {
  TempDir dir;
  const std::string fa = dir.write("s.fa", fasta(50));
  build(fa);
  const std::string finished = readFile(fa + ".idx");
  for (long stopAt : {1, 40}) {
    StopAt stop(stopAt);
    front::BuildRequest r;
    r.input = fa;
    EXPECT_THROW(front::buildIndex(r, stop), front::Stopped) << stopAt;
    EXPECT_EQ(readFile(fa + ".idx"), finished);
  }
  front::BuildRequest flat;
  flat.input = fa;
  flat.kind = entrymap::Kind::kFlat;
  flat.entryDelimiter = "";
  NoStop never;
  try {
    front::buildIndex(flat, never);
    ADD_FAILURE() << "an empty delimiter was taken";
  } catch (const front::CoreFailure& e) {
    EXPECT_EQ(e.identifier, "zymbra:entrymap:InvalidEntryDelimiter");
  }
  EXPECT_EQ(readFile(fa + ".idx"), finished);
  EXPECT_EQ(capture("ls -A '" + dir.path() + "'"), "s.fa\ns.fa.idx\ns.fa.idx.lookup\n");
}

// Polls without ever stopping, and counts.
class CountStops final : public StopPoll {
 public:
  bool takeStop() override {
    ++polls;
    return false;
  }
  long polls = 0;
};

// The key lookup table comes with the index: the first lookup reads it and writes nothing.
// A stop while it is built (its polls come last) keeps the previous index and its table.
TEST(Build, TheIndexComesWithItsLookupTableAndAStopWhileItIsBuiltKeepsThePrevious) {
  TempDir dir;
  const std::string fa = dir.write("s.fa", fasta(50));
  front::BuildRequest r;
  r.input = fa;
  build(fa);
  const std::string side = readFile(fa + ".idx.lookup");
  const std::string finished = readFile(fa + ".idx");
  index::EntryIndex ix(fa + ".idx");
  EXPECT_EQ(ix.find("r7"), std::vector<std::uint64_t>{7});
  EXPECT_EQ(ix.duplicateKeys(), 0u);
  EXPECT_EQ(readFile(fa + ".idx.lookup"), side);

  // The polls of a build of the new text, counted on a copy: those past a build without keys
  // (and so without a table) are the table's.
  CountStops counted, withoutKeys;
  front::BuildRequest copy;
  copy.input = dir.write("c.fa", fasta(60));
  front::buildIndex(copy, counted);
  EXPECT_TRUE(fileExists(copy.input + ".idx.lookup"));
  copy.keys = false;
  front::buildIndex(copy, withoutKeys);
  ASSERT_GT(counted.polls, withoutKeys.polls);
  run("rm '" + copy.input + "'*");
  dir.write("s.fa", fasta(60));
  StopAt stop(counted.polls);
  EXPECT_THROW(front::buildIndex(r, stop), front::Stopped);
  EXPECT_EQ(readFile(fa + ".idx"), finished);
  EXPECT_EQ(readFile(fa + ".idx.lookup"), side);
  EXPECT_EQ(capture("ls -A '" + dir.path() + "'"), "s.fa\ns.fa.idx\ns.fa.idx.lookup\n");
}

TEST(Build, BgzfInputIsReadOnceAndItsGziMatchesHtslibs) {
  TempDir dir;
  const std::string fa = dir.write("big.fa", fasta(400, 70, 60));  // about 1.7 MB of text
  ASSERT_EQ(run("bgzip -@1 -i '" + fa + "'"), 0);
  const std::string gz = fa + ".gz";
  ASSERT_EQ(run("mv '" + gz + ".gzi' '" + dir.file("bgzip.gzi") + "'"), 0);
  const std::uint64_t before = bytesRead();
  front::BuildReport report = build(gz);
  const std::uint64_t read = bytesRead() - before;
  EXPECT_EQ(report.counts.entryCount, 400u);
  // The compressed file once, the first block again to tell the kind, and the two 64 KiB
  // windows of the fingerprint.
  EXPECT_LT(read, fileSize(gz) + 256 * 1024) << "of " << fileSize(gz);
  EXPECT_EQ(readFile(gz + ".gzi"), readFile(dir.file("bgzip.gzi")));
}

}  // namespace
}  // namespace seqseek::test
