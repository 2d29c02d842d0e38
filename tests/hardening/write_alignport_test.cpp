// The alignment services writing where the space runs out: a full small file system, file size
// limits and /dev/full, with and without worker threads. Every call that writes a file must
// raise its write error, never report success, and leave no file but its own output (the
// conversions and exports keep what they wrote so far; a sort or an index leaves nothing).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/alignport/fixtures.hpp"
#include "tests/hardening/hardening.hpp"

namespace seqseek::test::alignport {
namespace {

using hardening::WriteCase;

constexpr const char* kCannotWrite = "zymbra:alignport:CannotWriteBAMFile";
constexpr const char* kCannotWriteMessage = "Cannot write into output file.";

// The inputs: in.sam, and in.bam with in.bam.bai made from it. 2000 records on chr1, 50 kb
// apart (so that the BAI has many bins and linear entries), then 1500 without a reference;
// every output below is well over 64 KiB.
struct Inputs {
  std::string sam;
  std::string bam;
};

struct Service {
  const char* name;
  const char* output;  // the name the call writes (a prefix for the sort)
  const char* id;
  const char* message;
  std::vector<std::string> mayRemain;
  Outcome (*run)(const Inputs& in, const std::string& out);
  bool onDevFull;  // the output may be a device, not a prefix of several files
};

Outcome bam2bam(const std::string& in, const char* inFormat, const std::string& out,
                const char* format, std::vector<std::uint32_t> selection = {}) {
  return callAlignport(0, str("bam2bam"), str(in), str(inFormat), str(out), str(format),
                       column<std::uint32_t>(selection));
}

std::vector<std::uint32_t> oddOrdinals() {
  std::vector<std::uint32_t> s;
  for (std::uint32_t k = 1; k <= 3500; k += 2) s.push_back(k);
  return s;
}

const Service kServices[] = {
    {"Sam2bam",
     "out.bam",
     kCannotWrite,
     kCannotWriteMessage,
     {"out.bam"},
     [](const Inputs& in, const std::string& out) {
       return callAlignport(0, str("sam2bam"), str(in.sam), str(out));
     },
     true},
    {"Bam2bamToSam",
     "out.sam",
     kCannotWrite,
     kCannotWriteMessage,
     {"out.sam"},
     [](const Inputs& in, const std::string& out) { return bam2bam(in.bam, "bam", out, "sam"); },
     true},
    {"Bam2bamToBam",
     "out.bam",
     kCannotWrite,
     kCannotWriteMessage,
     {"out.bam"},
     [](const Inputs& in, const std::string& out) { return bam2bam(in.bam, "bam", out, "bam"); },
     true},
    {"Bam2bamToFastq",
     "out.fq",
     kCannotWrite,
     kCannotWriteMessage,
     {"out.fq"},
     [](const Inputs& in, const std::string& out) { return bam2bam(in.bam, "bam", out, "fastq"); },
     true},
    {"Bam2bamSamToFastaSelection",
     "out.fa",
     kCannotWrite,
     kCannotWriteMessage,
     {"out.fa"},
     [](const Inputs& in, const std::string& out) {
       return bam2bam(in.sam, "sam", out, "fasta", oddOrdinals());
     },
     true},
    {"Bamsort",
     "sorted",
     kCannotWrite,
     kCannotWriteMessage,
     {},
     [](const Inputs& in, const std::string& out) {
       return callAlignport(0, str("bamsort"), str(in.bam), str(out));
     },
     false},
    {"IndexBamFile",
     "out.bai",
     kCannotWrite,
     kCannotWriteMessage,
     {},
     [](const Inputs& in, const std::string& out) {
       return callAlignport(0, str("indexbamfile"), str(in.bam), str(out));
     },
     true},
    {"WriteSamByRegion",
     "out.sam",
     "zymbra:alignport:writesambyregion:CannotWriteFile",
     "Could not write SAM file.",
     {"out.sam"},
     [](const Inputs& in, const std::string& out) {
       return callAlignport(0, str("writesambyregion"), str(in.bam), str(baiOf(in.bam)), str(out),
                            str("chr1"), num(1), num(0));
     },
     true},
    {"WriteSamUnaligned",
     "out.sam",
     "zymbra:alignport:writesamunaligned:CannotWriteFile",
     "Could not write SAM file.",
     {"out.sam"},
     [](const Inputs& in, const std::string& out) {
       return callAlignport(0, str("writesamunaligned"), str(in.bam), str(out), num(0));
     },
     true},
};

// Cases print as their names, so the discovered test names stay the same from build to build.
void PrintTo(const Service& s, std::ostream* os) { *os << s.name; }

class AlignportWriteFailure : public testing::TestWithParam<Service> {
 protected:
  void SetUp() override {
    in_.bam = makeBam(dir_, "in", hardening::generatedSam(7, 2000, 1500, 100, 50000));
    in_.sam = dir_.file("in.sam");
    const Service& s = GetParam();
    c_.name = s.name;
    c_.output = s.output;
    c_.id = s.id;
    c_.message = s.message;
    c_.mayRemain = {s.mayRemain.begin(), s.mayRemain.end()};
    c_.run = [this, &s](const std::string& out) { return s.run(in_, out); };
  }

  // Runs body once on the calling thread only and once with worker threads.
  template <class Body>
  void withAndWithoutThreads(Body body) {
    for (const char* threads : {"1", ""}) {
      SCOPED_TRACE(*threads ? "ZUL_THREADS=1" : "worker threads");
      ScopedEnv env("ZUL_THREADS", threads);
      body();
    }
  }

  TempDir dir_;
  Inputs in_;
  WriteCase c_;
};

// The whole output fits when there is room: the sweeps below fail it for want of room alone.
TEST_P(AlignportWriteFailure, SucceedsWithRoom) {
  const std::string out = dir_.file(c_.output);
  Outcome o = c_.run(out);
  ASSERT_TRUE(o.ok()) << o.identifier << ": " << o.message;
  const std::string written = c_.output == std::string("sorted") ? out + ".bam" : out;
  EXPECT_GT(fileSize(written), 65536u);
}

TEST_P(AlignportWriteFailure, FullFileSystem) {
  hardening::SmallFileSystem fs(dir_.path(), 64 << 10);
  if (!fs.mounted()) GTEST_SKIP() << fs.reason();
  withAndWithoutThreads([&] { hardening::sweepFullFileSystem(c_, fs); });
}

TEST_P(AlignportWriteFailure, FileSizeLimits) {
  const std::string out = dir_.file("out");
  ASSERT_TRUE(std::filesystem::create_directory(out));
  withAndWithoutThreads([&] { hardening::sweepFileSizeLimits(c_, out); });
}

INSTANTIATE_TEST_SUITE_P(Services, AlignportWriteFailure, testing::ValuesIn(kServices),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the services whose output may be a device (the sort names its output from a prefix).
using AlignportDevFull = AlignportWriteFailure;

std::vector<Service> servicesOnDevFull() {
  std::vector<Service> services;
  for (const Service& s : kServices)
    if (s.onDevFull) services.push_back(s);
  return services;
}

TEST_P(AlignportDevFull, DevFull) {
  withAndWithoutThreads([&] { hardening::writeToDevFull(c_); });
}

INSTANTIATE_TEST_SUITE_P(Services, AlignportDevFull, testing::ValuesIn(servicesOnDevFull()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test::alignport
