// The feature indexer stopped at every poll (one per entry, and one per block read inside an
// entry that runs past a block): the stop identifier, no descriptor left open, nothing new in
// the folder, and the index file byte for byte as it was before the call, also once the column
// has outgrown the write buffer, and for BGZF input.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/hardening/hardening.hpp"
#include "tests/traitsweep/bgzf_fixture.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test {
namespace {

using hardening::StopSweep;

// n SAM lines in pairs that share a name, on two references, with CIGARs of several shapes.
std::string samLines(int n) {
  static const char* const kCigars[] = {"4M", "2M1D2M", "1S3M", "*"};
  std::string sam = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:100000\n";
  for (int k = 0; k < n; ++k) {
    sam += "p" + std::to_string(k / 2) + "\t" + (k % 2 ? "147" : "99") + "\t" +
           (k % 3 ? "chr1" : "chr2") + "\t" + std::to_string(k + 1) + "\t" +
           std::to_string(k % 61) + "\t" + kCigars[k % 4] + "\t=\t1\t0\tACGT\tIIII\n";
  }
  return sam;
}

std::string fastaRecords(int n) {
  std::string fa;
  for (int k = 0; k < n; ++k) {
    fa += ">c" + std::to_string(k) + "\nACGT\nAC" + std::string(static_cast<std::size_t>(k), 'G') +
          "\n";
  }
  return fa;
}

std::string fastqRecords(int n) {
  std::string fq;
  for (int k = 0; k < n; ++k) {
    const std::string seq(static_cast<std::size_t>(k + 1), 'A');
    fq += "@q" + std::to_string(k) + "\n" + seq + "\n+\n" + std::string(seq.size(), 'I') + "\n";
  }
  return fq;
}

// A line of kLongLine bytes in the middle of ordinary entries: a SAM QNAME, a FASTA sequence
// line or a FASTQ sequence line.
constexpr std::size_t kLongLine = std::size_t{5} << 20;
constexpr std::size_t kBlock = std::size_t{1} << 20;  // the reader's block

std::string withLongLine(const std::string& indexer) {
  const std::string longPart(kLongLine, 'q');
  if (indexer == "sam") {
    std::string after = samLines(2);
    after.erase(0, after.find("\np") + 1);  // no second header
    return samLines(3) + longPart + "\t99\tchr1\t5\t60\t4M\t=\t1\t0\tACGT\tIIII\n" + after;
  }
  if (indexer == "fasta") return fastaRecords(3) + ">long\n" + longPart + "\n" + fastaRecords(2);
  return fastqRecords(3) + "@long\n" + longPart + "\n+\n" + longPart + "\n" + fastqRecords(2);
}

struct StopCase {
  const char* name;
  const char* indexer;
  const char* feature;
  std::string content;
  bool wide;
  bool bgzf = false;      // the input compressed, the offsets virtual
  bool longLine = false;  // polls inside the long line add to the one per entry
};

const StopCase kCases[] = {
    {"SamPosition", "sam", "Position", samLines(24), false},
    {"SamEndPosition", "sam", "EndPosition", samLines(20), true},
    {"SamReference", "sam", "Reference", samLines(18), false},
    {"SamMateIndex", "sam", "MateIndex", samLines(22), false},
    {"FastaLength", "fasta", "Length", fastaRecords(15), true},
    {"FastqLength", "fastq", "Length", fastqRecords(15), false},
    // 30000 values of 4 bytes: the column is flushed to the file during the loop. Sampled.
    {"SamPositionPastTheWriteBuffer", "sam", "Position", samLines(30000), false},
    {"SamMateIndexPastTheWriteBuffer", "sam", "MateIndex", samLines(30000), true},
    {"BgzfSamReference", "sam", "Reference", samLines(18), true, true},
    {"BgzfFastaLength", "fasta", "Length", fastaRecords(15), true, true},
    {"SamMateIndexInALongLine", "sam", "MateIndex", withLongLine("sam"), false, false, true},
    {"SamPositionInALongLine", "sam", "Position", withLongLine("sam"), true, false, true},
    {"FastaLengthInALongLine", "fasta", "Length", withLongLine("fasta"), false, false, true},
    {"FastqLengthInALongLine", "fastq", "Length", withLongLine("fastq"), true, false, true},
    {"BgzfSamReferenceInALongLine", "sam", "Reference", withLongLine("sam"), true, true, true},
    {"BgzfFastaLengthInALongLine", "fasta", "Length", withLongLine("fasta"), true, true, true},
};

// Cases print as their names, so the discovered test names stay the same from build to build.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class TraitsweepStopSweep : public testing::TestWithParam<StopCase> {};

TEST_P(TraitsweepStopSweep, EveryPollRestoresTheIndexFile) {
  const StopCase& c = GetParam();
  TempDir dir;
  std::string before;
  for (int i = 0; i < 100; ++i) before += static_cast<char>(i * 7);

  SweepCall call;
  call.indexer = c.indexer;
  call.feature = c.feature;
  call.wide = c.wide;
  call.input = dir.write("in.txt", c.content);
  call.index = dir.file("out.idx");
  if (call.indexer == "sam") {
    call.offsets = lineStarts(c.content);
  } else {
    // A FASTQ quality line of the long entry starts with 'q', never with '@'.
    call.offsets = markedLines(c.content, call.indexer == "fasta" ? '>' : '@');
  }
  call.entries = static_cast<std::uint32_t>(call.offsets.size());
  if (call.indexer == "fasta") call.offsets.push_back(c.content.size());
  if (c.bgzf) {
    const BgzfCopy copy = writeBgzf(dir.file("in.txt"), c.content);
    call.offsets = virtualOffsets(copy, call.offsets);
  }

  StopSweep stops;
  stops.stopId = "zymbra:traitsweep:IterruptedByUser";
  // A long entry polls at each block read after its first block: the count depends on how the
  // reads fall, so only its lower bound is known.
  stops.expectedPolls = c.longLine ? -1L : static_cast<long>(call.entries);
  stops.reset = [&] { dir.write("out.idx", before); };
  stops.run = [&] { return sweep(call); };
  stops.stopped = [&](long, const Outcome&) {
    EXPECT_EQ(readFile(call.index), before) << "index file not restored";
    hardening::expectOnly(dir.path(), {"in.txt", "out.idx"});
  };
  std::string finished;
  stops.done = [&](const Outcome&) {
    const std::string after = readFile(call.index);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_GT(after.size(), before.size());
    if (finished.empty()) finished = after;
    EXPECT_EQ(after, finished);
    hardening::expectOnly(dir.path(), {"in.txt", "out.idx"});
  };
  const long polls = hardening::sweepStops(stops);
  if (c.longLine) {
    EXPECT_GE(polls, static_cast<long>(call.entries + kLongLine / kBlock - 1)) << "polls";
  }
}

INSTANTIATE_TEST_SUITE_P(Features, TraitsweepStopSweep, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test
