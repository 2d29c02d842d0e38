// alignport on every SAM and BAM file of htslib's test data that samtools reads and writes
// cleanly, each answer compared with what samtools says about the same file. CRAM files are
// left out (alignport reads BAM only); SAM files are first converted to BAM by samtools, and
// unsorted ones sorted by it, since the index services need a BAI.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/acceptance/htslib_data.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/support/call.hpp"

namespace seqseek::test::acceptance {
namespace {

using alignport::callAlignport;

// One record of `samtools view`, with the fields the comparisons need.
struct ViewRecord {
  std::string line;
  std::string rname;
  std::uint32_t flag = 0;
  std::int64_t pos = 0;  // 1-based, 0 when the record has none
  std::string cigar;
};

// Records as `samtools view` prints them.
std::vector<ViewRecord> parse(const std::string& text) {
  std::vector<ViewRecord> records;
  for (const std::string& line : lines(text)) {
    std::vector<std::string> f = fields(line);
    if (f.size() < 11) {
      ADD_FAILURE() << "samtools printed a short line: " << line;
      continue;
    }
    records.push_back(
        {line, f[2], static_cast<std::uint32_t>(std::stoul(f[1])), std::stoll(f[3]), f[5]});
  }
  return records;
}

// The records of a region, through the BAI. Without --no-PG samtools refuses a header it cannot
// add its @PG line to (MM-explicit.sam).
std::vector<ViewRecord> view(const std::string& bam, const std::string& bai,
                             const std::string& region) {
  return parse(samtools({"view", "--no-PG", "-X", bam, bai, region}));
}

// The first eleven fields of a SAM line: what the export keeps without the whole-line flag.
std::string mandatoryFields(const std::string& line) {
  std::size_t at = 0;
  for (int tabs = 0; tabs < 11; ++tabs) {
    at = line.find('\t', at);
    if (at == std::string::npos) return line;
    if (tabs < 10) ++at;
  }
  return line.substr(0, at);
}

class AcceptanceAlignments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (dataFolder().empty()) return;
    dir_ = new TempDir;
    std::vector<std::string> rejected;
    files_ = alignmentFiles(*dir_, rejected);
    for (const std::string& name : rejected)
      std::cout << "left out, samtools refuses it: " << name << "\n";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dataFolder().empty()) GTEST_SKIP() << missingDataMessage();
    ASSERT_FALSE(files_.empty()) << "samtools accepted none of the SAM and BAM files";
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::vector<AlignmentFile> files_;
};

TEST_F(AcceptanceAlignments, GetHeaderMatchesSamtoolsHeader) {
  for (const AlignmentFile& f : files_) {
    SCOPED_TRACE(f.name);
    Outcome o = callAlignport(3, str("getheader"), str(f.bam));
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    const std::string header = f.header;
    const std::vector<Reference> refs = references(header);
    // getheader gives the text as stored; samtools adds @SQ lines from the binary reference
    // list when the stored text has none (no_hdr_sq_1.bam), so those are dropped then.
    const std::string stored = text(o.out(0));
    if (stored.starts_with("@SQ\t") || stored.find("\n@SQ\t") != std::string::npos) {
      EXPECT_EQ(stored, header);
    } else {
      std::string withoutReferences;
      for (const std::string& line : lines(header))
        if (!line.starts_with("@SQ\t")) withoutReferences += line + "\n";
      EXPECT_EQ(stored, withoutReferences);
    }
    ASSERT_EQ(dims(o.out(1)), (std::vector<kvSize>{refs.size(), 1}));
    const std::vector<std::uint32_t> lengths = values<std::uint32_t>(o.out(2));
    ASSERT_EQ(lengths.size(), refs.size());
    for (std::size_t i = 0; i < refs.size(); ++i) {
      EXPECT_EQ(text(kvGetCell(o.out(1), i)), refs[i].name) << i;
      EXPECT_EQ(lengths[i], refs[i].length) << refs[i].name;
    }
  }
}

// The sorted flag follows baminfo's own rule (reference numbers never decrease, records without
// a reference only at the end, positions never decrease within a reference), applied to the
// records as samtools decodes them. samtools index is laxer (it accepts a later reference
// followed by an earlier one that has no records yet), so it is only required to accept every
// file that baminfo calls sorted.
TEST_F(AcceptanceAlignments, BamInfoMatchesSamtoolsRecords) {
  for (const AlignmentFile& f : files_) {
    SCOPED_TRACE(f.name);
    std::map<std::string, int> tids;
    const std::vector<Reference> refs = references(f.header);
    for (std::size_t i = 0; i < refs.size(); ++i) tids[refs[i].name] = static_cast<int>(i);

    std::vector<double> counts;
    bool sorted = true;
    int previous = -2;
    std::int64_t last = 0;
    for (const ViewRecord& r : parse(f.records)) {
      const int tid = r.rname == "*" ? -1 : tids.at(r.rname);
      if (counts.size() < static_cast<std::size_t>(tid + 2)) counts.resize(tid + 2);
      ++counts[tid + 1];
      if (tid == previous) {
        if (tid >= 0 && r.pos < last) sorted = false;
        if (tid >= 0 && r.pos > last) last = r.pos;
      } else if (tid < 0) {
        previous = -1;
        last = 0;
      } else if (tid > previous && previous != -1) {
        previous = tid;
        last = r.pos;
      } else {
        sorted = false;
      }
    }

    Outcome o = callAlignport(2, str("baminfo"), str(f.bam));
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    EXPECT_EQ(scalar(o.out(0)) != 0, sorted);
    EXPECT_EQ(values<double>(o.out(1)), counts);
    // Asked for the flag alone, baminfo may stop at the first record out of order.
    Outcome flagOnly = callAlignport(1, str("baminfo"), str(f.bam));
    ASSERT_TRUE(flagOnly.ok()) << flagOnly.identifier << " " << flagOnly.message;
    EXPECT_EQ(scalar(flagOnly.out(0)) != 0, sorted);
    if (sorted) {
      EXPECT_EQ(f.sorted, f.bam) << "samtools index refused a file baminfo calls sorted";
    }

    if (f.sorted != f.bam) {
      Outcome s = callAlignport(1, str("baminfo"), str(f.sorted));
      ASSERT_TRUE(s.ok()) << s.identifier << " " << s.message;
      EXPECT_NE(scalar(s.out(0)), 0) << "samtools sort's output is not sorted for baminfo";
    }
  }
}

// getstartsinref reads a reference from 0 to 2^29, so samtools is asked for the same range
// rather than for the reference's length; records past 2^29 cannot occur in these files'
// BAM form (samtools refuses to write them).
TEST_F(AcceptanceAlignments, StartsOfEveryReferenceMatchSamtoolsRegions) {
  for (const AlignmentFile& f : files_) {
    SCOPED_TRACE(f.name);
    const std::vector<Reference> refs = references(f.header);
    for (std::size_t ref = 0; ref < refs.size(); ++ref) {
      SCOPED_TRACE(refs[ref].name);
      std::vector<std::uint32_t> starts, ends;
      std::vector<std::uint16_t> flags;
      for (const ViewRecord& r : view(f.sorted, f.bai, samtoolsWholeRegion(refs[ref].name))) {
        starts.push_back(static_cast<std::uint32_t>(r.pos));
        // Start plus span, less one: the last base covered. A record without CIGAR counts as
        // covering its position; one whose CIGAR covers no base (10H, 0M, 151I) ends on the
        // base before its start, an empty span, where htslib's own end would be the start.
        ends.push_back(
            static_cast<std::uint32_t>(r.cigar == "*" ? r.pos : r.pos - 1 + cigarSpan(r.cigar)));
        flags.push_back(static_cast<std::uint16_t>(r.flag));
      }
      Outcome o = callAlignport(3, str("getstartsinref"), str(f.sorted), str(f.bai),
                                num(static_cast<double>(ref)));
      ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
      EXPECT_EQ(values<std::uint32_t>(o.out(0)), starts);
      EXPECT_EQ(values<std::uint32_t>(o.out(1)), ends);
      EXPECT_EQ(values<std::uint16_t>(o.out(2)), flags);
    }
  }
}

// getfeaturesinrefbyindex with the start list that getstartsinref gives (0-based), for every
// ordinal at once and for single ordinals, against the records samtools lists for the
// reference. Absent bases give an empty text (samtools prints "*"); absent qualities (0xFF)
// give the character 0xFF + 33 = 288 per base, as this service reads quality bytes unsigned.
TEST_F(AcceptanceAlignments, FeaturesByOrdinalMatchSamtoolsRecords) {
  const std::vector<std::string> features{"Flag",     "Position", "MappingQuality", "Signature",
                                          "Sequence", "Header",   "Quality"};
  for (const AlignmentFile& f : files_) {
    SCOPED_TRACE(f.name);
    const std::vector<Reference> refs = references(f.header);
    for (std::size_t ref = 0; ref < refs.size(); ++ref) {
      SCOPED_TRACE(refs[ref].name);
      Outcome s = callAlignport(1, str("getstartsinref"), str(f.sorted), str(f.bai),
                                num(static_cast<double>(ref)));
      ASSERT_TRUE(s.ok()) << s.identifier << " " << s.message;
      std::vector<std::int32_t> starts;
      for (std::uint32_t start : values<std::uint32_t>(s.out(0)))
        starts.push_back(static_cast<std::int32_t>(start) - 1);
      if (starts.empty()) continue;
      const std::vector<ViewRecord> all =
          view(f.sorted, f.bai, samtoolsWholeRegion(refs[ref].name));
      ASSERT_EQ(all.size(), starts.size());

      std::vector<std::vector<std::int32_t>> selections(1);
      for (std::size_t k = 1; k <= starts.size(); ++k)
        selections[0].push_back(static_cast<std::int32_t>(k));
      for (std::size_t k : {std::size_t{1}, starts.size() / 2 + 1, starts.size()})
        selections.push_back({static_cast<std::int32_t>(k)});
      for (const std::vector<std::int32_t>& wanted : selections) {
        SCOPED_TRACE("first wanted ordinal " + std::to_string(wanted[0]));
        Outcome o = callAlignport(static_cast<int>(features.size()), str("getfeaturesinrefbyindex"),
                                  str(f.sorted), str(f.bai), cellOfStrings(features),
                                  num(static_cast<double>(ref)), column<std::int32_t>(wanted),
                                  column<std::int32_t>(starts));
        ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
        const std::vector<std::uint16_t> flags = values<std::uint16_t>(o.out(0));
        const std::vector<std::uint32_t> positions = values<std::uint32_t>(o.out(1));
        const std::vector<std::uint8_t> qualities = values<std::uint8_t>(o.out(2));
        ASSERT_EQ(flags.size(), wanted.size());
        for (std::size_t row = 0; row < wanted.size(); ++row) {
          const std::vector<std::string> r = fields(all[wanted[row] - 1].line);
          const std::string bases = r[9] == "*" ? "" : r[9];
          std::string quality = r[10];
          if (quality == "*") {
            quality.clear();
            for (std::size_t i = 0; i < bases.size(); ++i) quality += "\u0120";
          }
          EXPECT_EQ(flags[row], std::stoul(r[1])) << r[0];
          EXPECT_EQ(positions[row], std::stoul(r[3])) << r[0];
          EXPECT_EQ(qualities[row], std::stoul(r[4])) << r[0];
          EXPECT_EQ(text(kvGetCell(o.out(3), row)), r[5]);
          EXPECT_EQ(text(kvGetCell(o.out(4), row)), bases) << r[0];
          EXPECT_EQ(text(kvGetCell(o.out(5), row)), r[0]);
          EXPECT_EQ(text(kvGetCell(o.out(6), row)), quality) << r[0];
        }
      }
    }
  }
}

// Per reference with records: the whole reference (1 to 2^29, as above) with whole lines, which
// must be samtools' lines exactly; then a window around its middle record cut to the eleven
// mandatory fields, once with every overlapping record and once with the contained ones only.
TEST_F(AcceptanceAlignments, RegionExportMatchesSamtoolsView) {
  int call = 0;
  for (const AlignmentFile& f : files_) {
    SCOPED_TRACE(f.name);
    for (const Reference& ref : references(f.header)) {
      SCOPED_TRACE(ref.name);
      const std::vector<ViewRecord> all = view(f.sorted, f.bai, samtoolsWholeRegion(ref.name));
      if (all.empty()) continue;
      auto exportRegion = [&](const std::string& region, bool wholeLine, bool containedOnly) {
        const std::string out = dir_->file("export" + std::to_string(call++) + ".sam");
        Outcome o = callAlignport(0, str("writesambyregion"), str(f.sorted), str(f.bai), str(out),
                                  str(region), num(wholeLine), num(containedOnly));
        EXPECT_TRUE(o.ok()) << region << ": " << o.identifier << " " << o.message;
        return lines(readFile(out));
      };

      std::vector<std::string> whole;
      for (const ViewRecord& r : all) whole.push_back(r.line);
      EXPECT_EQ(exportRegion(ref.name + ":1-536870912", true, false), whole);

      const std::int64_t begin = std::max<std::int64_t>(all[all.size() / 2].pos, 1);
      const std::int64_t end = begin + 50;
      const std::string window = ":" + std::to_string(begin) + "-" + std::to_string(end);
      std::vector<std::string> overlapping, contained;
      for (const ViewRecord& r : view(f.sorted, f.bai, "{" + ref.name + "}" + window)) {
        overlapping.push_back(mandatoryFields(r.line));
        if (r.pos >= begin && r.pos - 1 + cigarSpan(r.cigar) <= end)
          contained.push_back(mandatoryFields(r.line));
      }
      EXPECT_EQ(exportRegion(ref.name + window, false, false), overlapping);
      EXPECT_EQ(exportRegion(ref.name + window, false, true), contained);
    }
  }
}

}  // namespace
}  // namespace seqseek::test::acceptance
