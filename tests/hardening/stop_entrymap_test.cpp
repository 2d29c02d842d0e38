// The entry indexer stopped at every poll of a scan, for each kind: the stop identifier, no
// descriptor left open, nothing but the index file beside the input, and the index left
// unfinished: the header area zero, then the key lines of the entries found so far (a prefix
// of the finished key list) and no offsets.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/entrymap/bgzf_fixture.hpp"
#include "tests/entrymap/entrymap_call.hpp"
#include "tests/hardening/hardening.hpp"

namespace seqseek::test {
namespace {

using hardening::StopSweep;

struct StopCase {
  const char* name;
  IndexCall call;  // input and index are set in the test's folder
  std::string content;
  long polls;         // -1: not stated
  bool bgzf = false;  // the content is written as BGZF in blocks of a few bytes
};

IndexCall kindCall(const char* kind, double keys, double wide) {
  IndexCall c;
  c.kind = kind;
  c.keys = keys;
  c.wide = wide;
  return c;
}

// With a comment prefix set there is no header block (the header test is not made).
IndexCall tableCall(const char* kind, const char* commentPrefix, const char* headerPrefix) {
  IndexCall c = kindCall(kind, 1, 0);
  c.keyColumn = 1;
  c.commentPrefix = commentPrefix;
  c.headerPrefix = headerPrefix;
  return c;
}

IndexCall flatCall(double keys) {
  IndexCall c = kindCall("flat", keys, 1);
  c.entryDelimiter = "//";
  c.keyMarker = "ID ";
  c.headerPrefix = "H";
  return c;
}

// A FASTA text of n records of two sequence lines each.
std::string manyRecords(int n) {
  std::string fa;
  for (int i = 0; i < n; ++i) fa += ">s" + std::to_string(i) + " x\nACGTACGT\nGG\n";
  return fa;
}

const StopCase kCases[] = {
    {"FastaKeysNarrow", kindCall("fasta", 1, 0),
     ">a one\nACGT\nAC\n>b\nGGGG\n\n>c two\nT\n>d\n>e\nCCCC\nA", 12},
    {"FastaNoKeysWide", kindCall("fasta", 0, 1), ">a\r\nAC\r\n>b\r\nGG\r\n>c\r\nT\r\n", 6},
    {"FastqKeys", kindCall("fastq", 1, 0),
     "@a\nACGT\n+\nIIII\n@b x\nAC\n+b\nII\n@c\nA\n+\nI\n@d\nGG\n+\nII\n", 4},
    {"FastqNoKeysWide", kindCall("fastq", 0, 1), "@a\nA\n+\nI\n@b\nC\n+\nI\n@c\nG\n+\nI", 3},
    {"TableKeysComments", tableCall("table", "#", ""),
     "x\tk1\t1\n#skip\nx\tk2\t2\n\nx\tk3\t3\nx\tk4\t4\n", 6},
    {"MultiRowTableHeader", tableCall("mrtab", "", "h"),
     "h head\nh more\nx\tk1\t1\nx\tk1\t2\n\nx\tk2\t3\nx\tk3\t4\nx\tk3\t5\nx\tk3\t6\n", 9},
    {"FlatKeysAfterMarker", flatCall(1),
     "H header\nH more\nID e1 x\nline\n//\nID e2\n// trailing text\nID e3\nmore\n//\n", -1},
    {"FlatNoKeys", flatCall(0), "a\nb\n//\nc\n//\nd\ne\nf\n//\n", -1},
    // Past 16384 offsets a call without keys streams the table into the file during the scan:
    // a stop must still cut it back to the bare header area. Sampled.
    {"FastaManyRecordsStreamedOffsets", kindCall("fasta", 0, 0), manyRecords(20000), 60000},
    // Compressed input polls as its text does.
    {"BgzfFastaKeys", kindCall("fasta", 1, 1),
     ">a one\nACGT\nAC\n>b\nGGGG\n\n>c two\nT\n>d\n>e\nCCCC\nA", 12, true},
    {"BgzfFastqKeys", kindCall("fastq", 1, 1),
     "@a\nACGT\n+\nIIII\n@b x\nAC\n+b\nII\n@c\nA\n+\nI\n@d\nGG\n+\nII\n", 4, true},
    {"BgzfFlatKeys", flatCall(1),
     "H header\nID e1 x\nline\n//\nID e2\n// trailing text\nID e3\nmore\n//\n", -1, true},
};

// Cases print as their names, so the discovered test names stay the same from build to build.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class EntrymapStopSweep : public testing::TestWithParam<StopCase> {};

TEST_P(EntrymapStopSweep, EveryPollLeavesTheIndexUnfinished) {
  const StopCase& c = GetParam();
  TempDir dir;
  IndexCall call = c.call;
  call.input = c.bgzf ? writeBgzf(dir, "in.txt", c.content, 5) : dir.write("in.txt", c.content);
  call.index = dir.file("in.idx");

  // The finished index, for the key list a stopped call may have written a prefix of.
  Outcome finished = call.run();
  ASSERT_TRUE(finished.ok()) << finished.identifier << ": " << finished.message;
  const IndexFile full = readIndex(call.index);
  const std::string keyList =
      full.bytes.substr(512, static_cast<std::size_t>(full.tablePosition) - 512);
  const std::string fullBytes = full.bytes;

  StopSweep sweep;
  sweep.stopId = "zymbra:entrymap:IterruptedByUser";
  sweep.expectedPolls = c.polls;
  sweep.reset = [&] { std::remove(call.index.c_str()); };
  sweep.run = [&] { return call.run(); };
  sweep.stopped = [&](long, const Outcome&) {
    const std::string bytes = readFile(call.index);
    ASSERT_GE(bytes.size(), 512u);
    EXPECT_EQ(bytes.substr(0, 512), std::string(512, '\0')) << "header area not zero";
    const std::string keys = bytes.substr(512);
    EXPECT_EQ(keys, keyList.substr(0, keys.size())) << "not the key lines so far";
    if (!keys.empty()) {
      EXPECT_EQ(keys.back(), '\n');
    }
    hardening::expectOnly(dir.path(), {"in.txt", "in.idx"});
  };
  sweep.done = [&](const Outcome& o) {
    EXPECT_EQ(scalar(o.out(0)), scalar(finished.out(0)));
    EXPECT_EQ(scalar(o.out(1)), scalar(finished.out(1)));
    EXPECT_EQ(readFile(call.index), fullBytes);
    hardening::expectOnly(dir.path(), {"in.txt", "in.idx"});
  };
  EXPECT_GT(hardening::sweepStops(sweep), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntrymapStopSweep, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The peak resident memory of this process so far, in KiB.
long peakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class EntrymapEndlessLine : public testing::TestWithParam<StopCase> {};

// One line that never ends (/dev/zero): the scan stops at the stop asked for once the line has
// run past the reader's buffer, polled at each block read, and memory does not grow with the
// line. Without the polls the call never returns.
TEST_P(EntrymapEndlessLine, StopsAndStaysBounded) {
  const StopCase& c = GetParam();
  TempDir dir;
  IndexCall call = c.call;
  call.input = "/dev/zero";
  call.index = dir.file("in.idx");
  const long before = peakKib();
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "400");  // some 100 MiB into the line
  const Outcome out = call.run();
  EXPECT_EQ(out.identifier, "zymbra:entrymap:IterruptedByUser");
  EXPECT_LT(peakKib() - before, 64 * 1024) << "KiB more at the peak";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntrymapEndlessLine,
                         testing::Values(StopCase{"Fasta", kindCall("fasta", 1, 0), "", -1},
                                         StopCase{"Fastq", kindCall("fastq", 1, 1), "", -1},
                                         StopCase{"Table", tableCall("table", "#", ""), "", -1},
                                         StopCase{"MultiRowTable", tableCall("mrtab", "", "h"), "",
                                                  -1},
                                         StopCase{"Flat", flatCall(1), "", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
