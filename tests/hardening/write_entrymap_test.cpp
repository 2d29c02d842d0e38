// The entry indexer writing its index where the space runs out: a full small file system, file
// size limits and /dev/full. Each must raise CannotWriteIdxFile, and the index left behind must
// never look finished: its header area is zero, then at most the key lines written so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "tests/entrymap/entrymap_call.hpp"
#include "tests/hardening/hardening.hpp"

namespace seqseek::test {
namespace {

using hardening::WriteCase;

std::string fastaText(int n) {
  std::string fa;
  for (int i = 0; i < n; ++i) fa += ">seq" + std::to_string(i) + " d\nACGTACGT\n";
  return fa;
}

std::string fastqText(int n) {
  std::string fq;
  for (int i = 0; i < n; ++i) fq += "@read" + std::to_string(i) + "\nACGT\n+\nIIII\n";
  return fq;
}

std::string tableText(int n) {
  std::string t = "#comment\n";
  for (int i = 0; i < n; ++i) t += "x\tkey" + std::to_string(i) + "\t" + std::to_string(i) + "\n";
  return t;
}

std::string flatText(int n) {
  std::string f;
  for (int i = 0; i < n; ++i) f += "ID entry" + std::to_string(i) + "\nbody\n//\n";
  return f;
}

struct Kind {
  const char* name;
  IndexCall call;
  std::string content;  // 20000 entries: every index is well over 64 KiB
};

IndexCall make(const char* kind, double keys, double wide, double contiguous = 0) {
  IndexCall c;
  c.kind = kind;
  c.keys = keys;
  c.wide = wide;
  c.contiguous = contiguous;
  c.keyColumn = 1;
  c.commentPrefix = "#";
  c.entryDelimiter = "//";
  c.keyMarker = "ID ";
  return c;
}

// One-letter keys: the key list (40 KB) fits where the offsets (80 KB) then run out of room.
std::string shortKeys(int n) {
  std::string fa;
  for (int i = 0; i < n; ++i) fa += ">k\nACGT\n";
  return fa;
}

const Kind kKinds[] = {
    {"FastaKeys", make("fasta", 1, 0), fastaText(20000)},
    {"FastaShortKeys", make("fasta", 1, 0), shortKeys(20000)},
    {"FastaNoKeysWide", make("fasta", 0, 1), fastaText(20000)},
    {"FastqKeysWide", make("fastq", 1, 1), fastqText(20000)},
    {"TablePairsKeys", make("table", 1, 0), tableText(20000)},
    {"MultiRowTableBoundaries", make("mrtab", 0, 1, 1), tableText(20000)},
    {"FlatKeys", make("flat", 1, 0), flatText(20000)},
};

// Cases print as their names, so the discovered test names stay the same from build to build.
void PrintTo(const Kind& c, std::ostream* os) { *os << c.name; }

class EntrymapWriteFailure : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    const Kind& k = GetParam();
    call_ = k.call;
    call_.input = dir_.write("in.txt", k.content);
    call_.index = dir_.file("whole.idx");
    Outcome whole = call_.run();
    ASSERT_TRUE(whole.ok()) << whole.identifier;
    const IndexFile index = readIndex(call_.index);
    ASSERT_GT(index.bytes.size(), 65536u);
    keyList_ = index.bytes.substr(512, static_cast<std::size_t>(index.tablePosition) - 512);
    std::remove(call_.index.c_str());

    c_.name = k.name;
    c_.output = "out.idx";
    c_.id = "zymbra:entrymap:CannotWriteIdxFile";
    c_.message = "Could not write output index file.";
    c_.mayRemain = {"out.idx"};
    c_.run = [this](const std::string& out) {
      IndexCall c = call_;
      c.index = out;
      return c.run();
    };
    c_.check = [this](const std::string& out) {
      if (!fileExists(out)) return;
      const std::string bytes = readFile(out);
      EXPECT_EQ(bytes.substr(0, 512), std::string(std::min<std::size_t>(bytes.size(), 512), '\0'))
          << "an index that failed has a header";
      if (bytes.size() <= 512) return;
      const std::string rest = bytes.substr(512);
      EXPECT_TRUE(rest.size() <= keyList_.size() && keyList_.compare(0, rest.size(), rest) == 0)
          << "a failed index holds more than the key lines written so far: " << rest.size()
          << " bytes after the header, of a key list of " << keyList_.size();
    };
  }

  TempDir dir_;
  IndexCall call_;
  std::string keyList_;
  WriteCase c_;
};

TEST_P(EntrymapWriteFailure, FullFileSystem) {
  hardening::SmallFileSystem fs(dir_.path(), 64 << 10);
  if (!fs.mounted()) GTEST_SKIP() << fs.reason();
  hardening::sweepFullFileSystem(c_, fs);
}

TEST_P(EntrymapWriteFailure, FileSizeLimits) {
  const std::string out = dir_.file("out");
  ASSERT_TRUE(std::filesystem::create_directory(out));
  hardening::sweepFileSizeLimits(c_, out);
}

TEST_P(EntrymapWriteFailure, DevFull) { hardening::writeToDevFull(c_); }

INSTANTIATE_TEST_SUITE_P(Kinds, EntrymapWriteFailure, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
