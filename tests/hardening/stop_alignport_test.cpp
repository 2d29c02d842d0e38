// The alignment services stopped at every poll: the stop identifier, no descriptor left open,
// nothing in the folder but the inputs and the call's own output, and that output (left as
// written) a prefix of what the whole call writes; a stopped sort or index build leaves no file
// at all. Services that never poll (the dumps) must finish with a stop scheduled at the first
// poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/alignport/fixtures.hpp"
#include "tests/hardening/hardening.hpp"

namespace seqseek::test::alignport {
namespace {

using hardening::StopSweep;

// 30 records on chr1 (some sharing a position, one spanning a deletion), 8 on chr2, then 5
// without a reference.
std::string fixtureSam() {
  // The header declares coordinate order, so the loops below must emit chr1, then chr2, then the
  // unplaced reads, with positions that never decrease within a reference.
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:5000\n@SQ\tSN:chr2\tLN:5000\n";
  // Three consecutive reads share each start: a0 to a2 at 100, a3 to a5 at 140, and so on up to
  // a27 to a29 at 460. The read a7 starts at 180 and, with 3M20D3M, covers 26 reference bases up
  // to 205 while still holding six bases. Changing the count or the positions here also changes
  // chr1Starts, kRecords and the poll counts in kCases.
  for (int i = 0; i < 30; ++i) {
    sam += "a" + std::to_string(i) + "\t" + (i % 2 ? "16" : "0") + "\tchr1\t" +
           std::to_string(100 + (i / 3) * 40) + "\t" + std::to_string(i) + "\t" +
           (i == 7 ? "3M20D3M" : "6M") + "\t*\t0\t0\tACGTTA\tIIIII" + std::to_string(i % 10) +
           "\tNM:i:" + std::to_string(i % 3) + "\n";
  }
  for (int i = 0; i < 8; ++i) {
    sam += "b" + std::to_string(i) + "\t0\tchr2\t" + std::to_string(10 + i * 7) +
           "\t60\t4M\t*\t0\t0\tGGCC\t!!II\n";
  }
  for (int i = 0; i < 5; ++i) sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\n";
  return sam;
}

// 30 + 8 + 5, the sum of the three loops in fixtureSam.
constexpr long kRecords = 43;

// Holds the folder by reference, so it must not outlive the test's TempDir.
struct Files {
  TempDir& dir;
  std::string sam;  // in.sam, the text the BAM was made from
  std::string bam;  // in.bam, with in.bam.bai
  std::string out(const std::string& name) const { return dir.file(name); }
};

struct StopCase {
  const char* name;
  std::function<Outcome(const Files&)> run;
  std::string output;  // the file the call writes, or empty
  // A BAM output is checked by its record names after a stop, any other output by its bytes.
  bool bamOutput = false;
  std::string existing;              // what the output holds before the call (the export appends)
  long polls = -1;                   // -1: not stated
  bool noOutputWhenStopped = false;  // the output appears only when complete
};

template <class... Inputs>
Outcome withIndex(const Files& f, const char* service, Inputs... inputs) {
  // The std::string makes this a comparison of text; two const char pointers would compare by
  // address. Only getstartsinref is asked for three outputs, the dumps for none, since they answer
  // on the console.
  return callAlignport(service == std::string("getstartsinref") ? 3 : 0, str(service), str(f.bam),
                       str(baiOf(f.bam)), std::move(inputs)...);
}

// An empty selection converts every record, as the cases expecting kRecords polls rely on. With a
// selection the cases expect as many polls as its largest ordinal: {2, 4, 10} gives 10, so reading
// ends at the last record wanted.
Outcome bam2bam(const Files& f, bool samIn, const char* out, const char* format,
                std::vector<std::uint32_t> selection = {}) {
  return callAlignport(0, str("bam2bam"), str(samIn ? f.sam : f.bam), str(samIn ? "sam" : "bam"),
                       str(f.out(out)), str(format), column<std::uint32_t>(selection));
}

// The 0-based starts of chr1, as getfeaturesinrefbyindex takes them.
ArrayPtr chr1Starts() {
  std::vector<std::int32_t> s;
  // One less than the POS written by fixtureSam: 99 for a0 to a2, 139 for a3 to a5. The two
  // formulas must change together.
  for (int i = 0; i < 30; ++i) s.push_back(99 + (i / 3) * 40);
  ArrayPtr a(rt::createArray(kvINT32_CLASS, {s.size(), 1}));
  std::memcpy(kvGetData(a.get()), s.data(), s.size() * sizeof(std::int32_t));
  return a;
}

// The array class must match the vector's element type, because the values are copied as raw
// bytes.
ArrayPtr ordinals(const std::vector<std::int32_t>& w) {
  ArrayPtr a(rt::createArray(kvINT32_CLASS, {w.size(), 1}));
  std::memcpy(kvGetData(a.get()), w.data(), w.size() * sizeof(std::int32_t));
  return a;
}

const StopCase kCases[] = {
    {"GetStartsInRef", [](const Files& f) { return withIndex(f, "getstartsinref", num(0)); }, "",
     false, "", 30},
    {"GetStartsInRefOneOutput",
     [](const Files& f) {
       // Reference 1 is chr2, hence 8 polls, where reference 0 (chr1) gives 30.
       return callAlignport(1, str("getstartsinref"), str(f.bam), str(baiOf(f.bam)), num(1));
     },
     "", false, "", 8},
    {"GetFeaturesInRefByIndex",
     [](const Files& f) {
       return callAlignport(4, str("getfeaturesinrefbyindex"), str(f.bam), str(baiOf(f.bam)),
                            cellOfStrings({"Position", "Signature", "Sequence", "Quality"}), num(0),
                            ordinals({2, 5, 9, 20}), chr1Starts());
     },
     "", false, "", -1},
    {"GetFeatureInRefByIndex",
     [](const Files& f) {
       return callAlignport(1, str("getfeatureinrefbyindex"), str(f.bam), str(baiOf(f.bam)),
                            str("Header"), num(0), ordinals({1, 4, 30}), chr1Starts());
     },
     "", false, "", -1},
    {"Bam2bamToSam", [](const Files& f) { return bam2bam(f, false, "out.sam", "sam"); }, "out.sam",
     false, "", kRecords},
    {"Bam2bamToBam", [](const Files& f) { return bam2bam(f, false, "out.bam", "bam"); }, "out.bam",
     true, "", kRecords},
    {"Bam2bamToFastq", [](const Files& f) { return bam2bam(f, false, "out.fq", "fastq"); },
     "out.fq", false, "", kRecords},
    {"Bam2bamSelectionToFasta",
     [](const Files& f) {
       return bam2bam(f, false, "out.fa", "fasta", {2, 4, 10});
     },
     "out.fa", false, "", 10},
    {"Bam2bamSamToBamSelection",
     [](const Files& f) {
       // Ordinals count from 1 across the whole file: 39 to 43 are the unplaced reads, so this
       // picks a0, u1 and u2 and covers both kinds.
       return bam2bam(f, true, "out.bam", "bam", {1, 40, 41});
     },
     "out.bam", true, "", 41},
    {"Sam2bam",
     [](const Files& f) {
       return callAlignport(0, str("sam2bam"), str(f.sam), str(f.out("out.bam")));
     },
     "out.bam", true, "", kRecords},
    {"Baminfo", [](const Files& f) { return callAlignport(2, str("baminfo"), str(f.bam)); }, "",
     false, "", kRecords},
    {"Saminfo", [](const Files& f) { return callAlignport(3, str("saminfo"), str(f.sam)); }, "",
     false, "", kRecords},
    {"WriteSamByRegion",
     [](const Files& f) {
       // Of the chr1 reads, those starting at 180 to 380 overlap this region, a6 to a23; the ones
       // at 140 end at 145 and the next start is 420.
       return callAlignport(0, str("writesambyregion"), str(f.bam), str(baiOf(f.bam)),
                            str(f.out("out.sam")), str("chr1:150-400"), num(1), num(0));
     },
     "out.sam", false, "kept\tline\n"},
    {"WriteSamUnaligned",
     [](const Files& f) {
       return callAlignport(0, str("writesamunaligned"), str(f.bam), str(f.out("out.sam")), num(0));
     },
     "out.sam", false, "kept\tline\n", kRecords + 1},
    {"Bamsort",
     [](const Files& f) {
       // The service is given "sorted" and adds the extension itself, so the output to look for is
       // sorted.bam.
       return callAlignport(0, str("bamsort"), str(f.bam), str(f.out("sorted")));
     },
     "sorted.bam", true, "", 2 * kRecords, true},  // each record read, then each written
    {"IndexBamFile",
     [](const Files& f) {
       return callAlignport(0, str("indexbamfile"), str(f.bam), str(f.out("out.bai")));
     },
     "out.bai", false, "", kRecords, true},
    {"DumpStartsInfo",
     [](const Files& f) { return callAlignport(0, str("dumpstartsinfo"), str(f.bam)); }, "", false,
     "", 0},
    {"DumpInfoByRegion",
     [](const Files& f) { return withIndex(f, "dumpinfobyregion", str("chr1")); }, "", false, "",
     0},
    {"DumpInfoByIndex",
     [](const Files& f) { return withIndex(f, "dumpinfobyindex", num(3), num(8)); }, "", false, "",
     0},
    {"DumpInfoInRefByIndex",
     [](const Files& f) { return withIndex(f, "dumpinfoinrefbyindex", num(1), num(2), num(5)); },
     "", false, "", 0},
};

// The default covers one-byte classes. A wider class returned by a service needs its own case, or
// describe would compare only part of its data.
std::size_t elementSize(const kvArray* a) {
  switch (kvGetClassID(a)) {
    case kvDOUBLE_CLASS:
    case kvUINT64_CLASS:
      return 8;
    case kvUINT32_CLASS:
    case kvINT32_CLASS:
      return 4;
    case kvUINT16_CLASS:
      return 2;
    default:
      return 1;
  }
}

// The outputs of a call as text, to compare two runs whole.
std::string describe(const Outcome& o) {
  std::string d = o.console;
  for (const ArrayPtr& a : o.outputs) {
    if (!a) {
      d += "|none";
      continue;
    }
    // Class and dimensions go in ahead of the data, so that empty results of different shape or
    // type still differ.
    d += "|" + std::to_string(kvGetClassID(a.get())) + ":" + std::to_string(kvGetM(a.get())) + "x" +
         std::to_string(kvGetN(a.get())) + ":";
    const kvSize n = kvGetNumberOfElements(a.get());
    if (kvGetClassID(a.get()) == kvCELL_CLASS) {
      for (kvSize i = 0; i < n; ++i) d += text(kvGetCell(a.get(), i)) + ",";
    } else if (kvGetClassID(a.get()) == kvCHAR_CLASS) {
      d += text(a.get());
    } else {
      d.append(static_cast<const char*>(kvGetData(a.get())), n * elementSize(a.get()));
    }
  }
  return d;
}

bool isPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  // The size test must come first: this form of std::equal reads as many elements of whole as part
  // has. An empty part counts as a prefix.
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Cases print as their names, so the discovered test names stay the same from build to build.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class AlignportStopSweep : public testing::TestWithParam<StopCase> {};

TEST_P(AlignportStopSweep, EveryPollStopsCleanly) {
  const StopCase& c = GetParam();
  TempDir dir;
  const std::string bam = makeBam(dir, "in", fixtureSam());
  const Files files{dir, dir.file("in.sam"), bam};
  const std::string out = c.output.empty() ? "" : dir.file(c.output);
  // Any other name, such as a temporary file left by a sort, fails expectOnly.
  std::set<std::string> allowed = {"in.sam", "in.bam", "in.bam.bai"};
  if (!c.output.empty()) allowed.insert(c.output);

  StopSweep stops;
  stops.stopId = "zymbra:alignport:IterruptedByUser";
  stops.expectedPolls = c.polls;
  // Each run starts from the same folder. Without the removal, an output from an earlier run could
  // pass for this one's, and the appending exports would grow from run to run.
  stops.reset = [&] {
    if (out.empty()) return;
    std::remove(out.c_str());
    if (!c.existing.empty()) dir.write(c.output, c.existing);
  };
  stops.run = [&] { return c.run(files); };
  // Filled by done and read by stopped, so a complete run has to come before the first stopped
  // one; against an empty fullOutput, any partial text would fail.
  std::string fullOutput;
  std::vector<std::string> fullNames;
  std::string fullAnswer;
  stops.done = [&](const Outcome& o) {
    const std::string answer = describe(o);
    if (fullAnswer.empty()) {
      fullAnswer = answer;
      if (!out.empty()) {
        fullOutput = readFile(out);
        if (c.bamOutput) fullNames = hardening::recordNames(out, true);
      }
    }
    EXPECT_EQ(answer, fullAnswer);
    if (!out.empty()) {
      // Complete runs must agree byte for byte, BAM files included, although stopped BAMs are
      // compared by record names only.
      EXPECT_EQ(readFile(out), fullOutput);
    }
    hardening::expectOnly(dir.path(), allowed);
  };
  stops.stopped = [&](long, const Outcome&) {
    hardening::expectOnly(dir.path(), allowed);
    // The output's name is in allowed for the sake of complete runs, so expectOnly alone would
    // accept a partial sort or index here.
    if (c.noOutputWhenStopped) {
      EXPECT_FALSE(fileExists(out));
    }
    // A stop may come before the output is created, so a missing file is accepted.
    if (out.empty() || !fileExists(out)) return;
    if (c.bamOutput) {
      EXPECT_TRUE(isPrefix(hardening::recordNames(out, true), fullNames))
          << "a stopped BAM holds other records than the first ones";
    } else {
      const std::string part = readFile(out);
      // If part is longer than the whole output, substr returns the whole and the comparison
      // fails, as it should.
      EXPECT_EQ(part, fullOutput.substr(0, part.size())) << "not a prefix of the whole output";
      // An empty file would pass the prefix check above; this one requires the ten bytes of
      // "kept\tline\n" to survive a stop even at the first poll. With no prior content it compares
      // two empty strings.
      EXPECT_EQ(part.substr(0, c.existing.size()), c.existing);
    }
  };
  // The callbacks capture this test's locals by reference, so the sweep has to run before they go
  // out of scope.
  hardening::sweepStops(stops);
}

// GoogleTest needs these names to be unique and free of spaces and punctuation, which binds the
// name field of each new case.
INSTANTIATE_TEST_SUITE_P(Services, AlignportStopSweep, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace seqseek::test::alignport
