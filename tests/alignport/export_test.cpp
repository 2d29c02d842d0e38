// "writesambyregion" and "writesamunaligned": the lines appended, their cut, the region test,
// stops, failed writes and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/alignport/error_case.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::alignport {
namespace {

// Region chrX:101-200 is [100, 200) 0-based. o1 overlaps its start, i1 and x1 lie inside (x1's
// last base is base 200, the region's last), p1 reaches one base past its end (its last base is
// 201). pu is unmapped but placed on chrY; u1 and u2 have no reference. l1's line is longer than
// 5000 characters.
std::string exportSam() {
  // Records must stay in coordinate order for the index. Their count and order matter as well: the
  // polling test relies on u1 being the eighth of nine records.
  std::string s =
      "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrX\tLN:1000\n@SQ\tSN:chrY\tLN:10000\n"
      "o1\t0\tchrX\t95\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n"
      "i1\t16\tchrX\t120\t60\t4M2I4M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tNM:i:2\tMD:Z:8\n"
      "p1\t0\tchrX\t192\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tXA:Z:tail\n"
      "x1\t0\tchrX\t196\t60\t5M\t*\t0\t0\tACGTA\tIIIII\n"
      "y1\t0\tchrY\t10\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tXB:i:7\n"
      "pu\t4\tchrY\t10\t0\t*\t*\t0\t0\tACGT\tIIII\n";
  // The CIGAR length must equal the lengths of SEQ and QUAL, so the three 5000s change together.
  // l1 has no optional fields, so its cut and whole lines are the same.
  s += "l1\t0\tchrY\t500\t60\t5000M\t*\t0\t0\t" + std::string(5000, 'A') + "\t" +
       std::string(5000, 'I') + "\n";
  // Only u1 has an optional field, so cutting changes its line and leaves that of u2 as it is.
  s += "u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tXC:Z:opt\n"
       "u2\t4\t*\t0\t0\t*\t*\t0\t0\tTTTT\tIIII\n";
  return s;
}

// Newlines are dropped and empty text gives an empty list, so the size of the result is the number
// of records in a SAM text without a header.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// n counts from zero; the earlier fields are read and overwritten on the way.
std::string field(const std::string& line, int n) {
  std::istringstream in(line);
  std::string f;
  for (int i = 0; i <= n; ++i) std::getline(in, f, '\t');
  return f;
}

// The first eleven fields of a SAM line.
std::string mandatory(const std::string& line) {
  // After each of the first ten tabs p moves on to the start of the next field. At the eleventh it
  // stays on the tab, so the substring ends just before it.
  std::size_t p = 0;
  for (int tabs = 0; tabs < 11; ++tabs) {
    p = line.find('\t', p);
    // Fewer than eleven tabs means there are no optional fields to cut.
    if (p == std::string::npos) return line;
    if (tabs < 10) ++p;
  }
  return line.substr(0, p);
}

// samtools' lines of the records named, in file order, cut unless whole.
std::string expected(const std::string& peerLines, const std::vector<std::string>& names,
                     bool whole) {
  // The outer loop runs over samtools' lines, so the order of names does not matter: {"o1", "i1",
  // "x1", "p1"} still gives p1 before x1. A name that samtools did not print adds nothing and
  // raises no error.
  std::string out;
  for (const std::string& line : splitLines(peerLines)) {
    for (const std::string& n : names) {
      if (field(line, 0) == n) out += (whole ? line : mandatory(line)) + "\n";
    }
  }
  return out;
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override { bam_ = makeBam(dir_, "export", exportSam()); }

  // whole and contained are doubles because they are passed on as numeric inputs, which lets a
  // case try 0.5 or NaN as a flag.
  Outcome byRegion(const std::string& out, const std::string& region, double whole,
                   double contained) {
    return callAlignport(0, str("writesambyregion"), str(bam_), str(baiOf(bam_)), str(out),
                         str(region), num(whole), num(contained));
  }
  // Unlike byRegion, this service takes no index path and no region.
  Outcome unaligned(const std::string& out, double whole) {
    return callAlignport(0, str("writesamunaligned"), str(bam_), str(out), num(whole));
  }

  TempDir dir_;
  std::string bam_;
};

struct RegionCase {
  const char* name;
  const char* region;
  double whole;
  double contained;
  std::vector<std::string> written;
  // Whether the expected lines are uncut. It is kept apart from whole so that a case states its
  // result itself, without repeating the rule for which numbers count as set.
  bool linesWhole;
};

class ExportRegionTest : public ExportTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(ExportRegionTest, WritesTheRegionsRecords) {
  const RegionCase& c = GetParam();
  const std::string out = dir_.file("out.sam");
  Outcome o = byRegion(out, c.region, c.whole, c.contained);
  ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  const std::string want = expected(samtoolsView(bam_, c.region), c.written, c.linesWhole);
  // expected() skips names it cannot find, so without this count a wrong name would just shorten
  // the expected text.
  EXPECT_EQ(splitLines(want).size(), c.written.size());
  EXPECT_EQ(readFile(out), want);
}

// Containment drops o1, which starts at 95, before 101, and p1, which ends at 201; x1 stays
// because 196 + 5 - 1 = 200. Flags are not truncated as the dumps' ordinals are: 0.5 counts as
// set, and so does NaN. LongLineWhole passes 0 yet expects a whole line, since l1 has nothing to
// cut.
INSTANTIATE_TEST_SUITE_P(
    ExportTest, ExportRegionTest,
    ::testing::Values(
        RegionCase{"Overlapping", "chrX:101-200", 1, 0, {"o1", "i1", "x1", "p1"}, true},
        RegionCase{"ContainedOnly", "chrX:101-200", 1, 1, {"i1", "x1"}, true},
        RegionCase{"CutAfterQual", "chrX:101-200", 0, 0, {"o1", "i1", "x1", "p1"}, false},
        RegionCase{"HalfIsSet", "chrX:101-200", 0.5, 0.5, {"i1", "x1"}, true},
        RegionCase{"NanIsSet", "chrX:101-200", std::nan(""), 0, {"o1", "i1", "x1", "p1"}, true},
        // The placed unmapped read is delivered by the fetch and written: it has a reference.
        RegionCase{"WholeReference", "chrY", 0, 0, {"y1", "pu", "l1"}, false},
        RegionCase{"LongLineWhole", "chrY:600-700", 0, 0, {"l1"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportTest, LongLinesAreWrittenWhole) {
  const std::string out = dir_.file("long.sam");
  ASSERT_TRUE(byRegion(out, "chrY:600-700", 1, 0).ok());
  std::string text = readFile(out);
  // Bases and qualities alone make 10000 characters, so a line cut short at either of them would
  // fail here.
  EXPECT_GT(text.size(), 10000u);
  EXPECT_EQ(text, samtoolsView(bam_, "chrY:600-700"));
}

TEST_F(ExportTest, CallsAppendInOrder) {
  // The file exists beforehand with a line of its own, so this covers both keeping earlier content
  // and adding to the output of a previous call.
  const std::string out = dir_.write("append.sam", "kept\n");
  ASSERT_TRUE(byRegion(out, "chrY:1-100", 1, 0).ok());
  ASSERT_TRUE(byRegion(out, "chrX:101-200", 1, 1).ok());
  EXPECT_EQ(readFile(out), "kept\n" + samtoolsView(bam_, "chrY:1-100") +
                               expected(samtoolsView(bam_, "chrX"), {"i1", "x1"}, true));
}

// The output is opened before the region is resolved, so a region that fails still leaves an empty
// file behind.
TEST_F(ExportTest, InvalidRegionStillCreatesTheFile) {
  const std::string out = dir_.file("created.sam");
  Outcome o = byRegion(out, "chrZ:1-10", 1, 0);
  EXPECT_EQ(o.identifier, "zymbra:alignport:writesambyregion:InvalidRegion");
  EXPECT_EQ(o.message, "Invalid region.");
  // Stops the test here if the file is missing, before its size is asked for.
  ASSERT_TRUE(fileExists(out));
  EXPECT_EQ(fileSize(out), 0u);
}

// The callback sees the stop at the second record: the first record's line stays.
TEST_F(ExportTest, StopKeepsTheLinesWritten) {
  const std::string out = dir_.file("stopped.sam");
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "2");
  Outcome o = byRegion(out, "chrX", 1, 0);
  EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  EXPECT_EQ(o.message, "Operation terminated by user.");
  EXPECT_EQ(readFile(out), expected(samtoolsView(bam_, "chrX"), {"o1"}, true));
}

TEST_F(ExportTest, UnalignedWritesRecordsWithoutAReference) {
  const std::string peer = samtoolsView(bam_);
  for (double whole : {0.0, 1.0}) {
    // Calls append, so each pass needs its own file; with a shared name the second pass would also
    // find the lines of the first.
    const std::string out = dir_.file("unaligned" + std::to_string(whole) + ".sam");
    Outcome o = unaligned(out, whole);
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    // pu must not appear: it is unmapped but has a reference. With whole at 0, u1 loses its XC
    // field.
    EXPECT_EQ(readFile(out), expected(peer, {"u1", "u2"}, whole != 0)) << whole;
  }
}

TEST_F(ExportTest, UnalignedLeavesTheFileUnchangedWithoutSuchRecords) {
  TempDir dir;
  // m2 is unmapped but placed on chrX, so being unmapped is not enough to be written.
  const std::string mapped =
      makeBam(dir, "mapped",
              "@SQ\tSN:chrX\tLN:1000\nm1\t0\tchrX\t5\t60\t4M\t*\t0\t0\tACGT\tIIII\n"
              "m2\t4\tchrX\t5\t0\t*\t*\t0\t0\tACGT\tIIII\n",
              false);
  const std::string existing = dir.write("existing.sam", "before\n");
  const std::string missing = dir.file("missing.sam");
  // The same call must leave an existing file as it was and create a missing one empty.
  for (const std::string& out : {existing, missing}) {
    Outcome o = callAlignport(0, str("writesamunaligned"), str(mapped), str(out), num(1));
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
  }
  EXPECT_EQ(readFile(existing), "before\n");
  ASSERT_TRUE(fileExists(missing));
  EXPECT_EQ(fileSize(missing), 0u);
}

// One poll before each read: the first before the first record, poll k before the (k-1)-th
// record is written. A stop at the tenth poll comes after u1 (the 8th record) and before u2.
TEST_F(ExportTest, UnalignedPollsBeforeEachRead) {
  const std::string out = dir_.file("polled.sam");
  {
    // The inner block ends this setting before the next one is made.
    ScopedEnv stop("ZUL_INTERRUPT_AFTER", "10");
    Outcome o = unaligned(out, 1);
    EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  }
  EXPECT_EQ(readFile(out), expected(samtoolsView(bam_), {"u1"}, true));
  // Nine records need ten reads, the last of which finds the end of the file. An eleventh poll
  // therefore never comes, and the call succeeds.
  ScopedEnv stop("ZUL_INTERRUPT_AFTER", "11");
  EXPECT_TRUE(unaligned(dir_.file("whole.sam"), 1).ok());
}

// /dev/full takes the open and fails the writes: a short output fails only at close, a long
// line fails when it is written.
TEST_F(ExportTest, FailedWritesAreReported) {
  // The first region gives a few short lines, the second gives l1. Both kinds of failure must
  // raise the same identifier and message.
  for (const char* region : {"chrX:101-200", "chrY:600-700"}) {
    Outcome o = byRegion("/dev/full", region, 1, 0);
    EXPECT_EQ(o.identifier, "zymbra:alignport:writesambyregion:CannotWriteFile") << region;
    EXPECT_EQ(o.message, "Could not write SAM file.");
  }
  Outcome o = unaligned("/dev/full", 1);
  EXPECT_EQ(o.identifier, "zymbra:alignport:writesamunaligned:CannotWriteFile");
  EXPECT_EQ(o.message, "Could not write SAM file.");
  // Nothing to write: nothing fails.
  EXPECT_TRUE(byRegion("/dev/full", "chrX:900-1000", 1, 0).ok());
}

// The files a check case names: the fixture's BAM, an output to create, and an output in a
// folder that does not exist.
struct Paths {
  std::string bam, out, unopenable;
};

class ExportCheckTest : public ExportTest,
                        public ::testing::WithParamInterface<ErrorCase<Paths>> {};

TEST_P(ExportCheckTest, RaisesInOrder) {
  // Paths is filled by position, so the order here must match its members: BAM, output, unopenable
  // output.
  expectRaises(GetParam(), Paths{bam_, dir_.file("checks.sam"), dir_.file("no/such/dir.sam")});
}

// Has the same length as the overlong name in the dump tests. At namespace scope, the case's
// lambda can use it without a capture.
const std::string kLongRegion(256, 'r');

// Input counts in the case names leave out the service, the BAM and, for the region service, the
// index. Each lambda gets its paths when the test runs, after SetUp has made the BAM.
const ErrorCase<Paths> kCheckCases[] = {
    {"RegionThreeInputs",
     [](const Paths& f) {
       return callAlignport(0, str("writesambyregion"), str(f.bam), str(baiOf(f.bam)), str(f.out),
                            str("chrX"), num(1));
     },
     "zymbra:alignport:writesambyregion:InvalidNumInputArg",
     "writesambyregion: Invalid number of input arguments required."},
    {"RegionFiveInputs",
     [](const Paths& f) {
       // An output is requested as well, so this case also fixes that the input count is checked
       // before the output count.
       return callAlignport(1, str("writesambyregion"), str(f.bam), str(baiOf(f.bam)), str(f.out),
                            str("chrX"), num(1), num(1), num(0));
     },
     "zymbra:alignport:writesambyregion:InvalidNumInputArg",
     "writesambyregion: Invalid number of input arguments required."},
    {"RegionOneOutput",
     [](const Paths& f) {
       return callAlignport(1, str("writesambyregion"), str(f.bam), str(baiOf(f.bam)), str(f.out),
                            str("chrX"), num(1), num(1));
     },
     "zymbra:alignport:writesambyregion:InvalidNumOutputArg",
     "writesambyregion: Too many output arguments."},
    {"RegionNameNotText",
     [](const Paths& f) {
       return callAlignport(0, str("writesambyregion"), str(f.bam), str(baiOf(f.bam)), num(3),
                            str("chrX"), num(1), num(1));
     },
     "zymbra:alignport:writesambyregion:InvalidFileName", "Invalid SAM file name."},
    {"CannotOpen",
     [](const Paths& f) {
       // The region is valid here, so failing to open the output is the only fault.
       return callAlignport(0, str("writesambyregion"), str(f.bam), str(baiOf(f.bam)),
                            str(f.unopenable), str("chrX"), num(1), num(1));
     },
     "zymbra:alignport:writesambyregion:CannotOpenFile", "Could not open SAM file."},
    {"RegionNotText",
     [](const Paths& f) {
       return callAlignport(0, str("writesambyregion"), str(f.bam), str(baiOf(f.bam)), str(f.out),
                            num(1), num(1), num(1));
     },
     "zymbra:alignport:writesambyregion:InvalidRefName", "Invalid reference name."},
    {"RegionTooLong",
     [](const Paths& f) {
       return callAlignport(0, str("writesambyregion"), str(f.bam), str(baiOf(f.bam)), str(f.out),
                            str(kLongRegion), num(1), num(1));
     },
     "zymbra:alignport:writesambyregion:InvalidRefName", "Invalid reference name."},
    {"UnalignedOneInput",
     [](const Paths& f) {
       return callAlignport(0, str("writesamunaligned"), str(f.bam), str(f.out));
     },
     "zymbra:alignport:writesamunaligned:InvalidNumInputArg",
     "writesamunaligned: Invalid number of input arguments required."},
    {"UnalignedOneOutput",
     [](const Paths& f) {
       return callAlignport(1, str("writesamunaligned"), str(f.bam), str(f.out), num(1));
     },
     "zymbra:alignport:writesamunaligned:InvalidNumOutputArg",
     "writesamunaligned: Too many output arguments."},
    {"UnalignedNameNotText",
     [](const Paths& f) {
       return callAlignport(0, str("writesamunaligned"), str(f.bam), num(3), num(1));
     },
     "zymbra:alignport:writesamunaligned:InvalidFileName", "Invalid SAM file name."}};

INSTANTIATE_TEST_SUITE_P(ExportTest, ExportCheckTest, ::testing::ValuesIn(kCheckCases), CaseName());

// The message is the same as for writesambyregion; only the service name inside the identifier
// tells the two apart.
TEST_F(ExportTest, UnalignedCannotOpen) {
  Outcome o = unaligned(dir_.file("no/such/dir.sam"), 1);
  EXPECT_EQ(o.identifier, "zymbra:alignport:writesamunaligned:CannotOpenFile");
  EXPECT_EQ(o.message, "Could not open SAM file.");
}

}  // namespace
}  // namespace seqseek::test::alignport
