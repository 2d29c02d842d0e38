// entrymap and traitsweep "Length" on every FASTA and FASTQ file of htslib's test data, against
// the .fai index that samtools faidx / fqidx writes for the same file. A file samtools refuses
// is left out; so is a FASTQ file with wrapped records, which entrymap reads as four lines a
// record by design (the records after the first wrapped one are then not where samtools has
// them).
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/acceptance/htslib_data.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/entrymap/entrymap_call.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test::acceptance {
namespace {

using alignport::shell;

struct FaiRow {
  std::string name;
  std::uint64_t length = 0, offset = 0, lineBases = 0, lineWidth = 0;
};

std::vector<FaiRow> readFai(const std::string& path) {
  std::vector<FaiRow> rows;
  for (const std::string& line : lines(readFile(path))) {
    // Split at tabs: a header of the marker alone has an empty name (faidx.fa).
    std::vector<std::string> f = fields(line);
    if (f.size() < 5) {
      ADD_FAILURE() << "short .fai line: " << line;
      continue;
    }
    rows.push_back(
        {f[0], std::stoull(f[1]), std::stoull(f[2]), std::stoull(f[3]), std::stoull(f[4])});
  }
  return rows;
}

// Where the record of a .fai row starts: its header line is the line that ends just before
// the row's sequence offset.
std::uint64_t recordStart(const std::string& text, std::uint64_t sequenceOffset) {
  if (sequenceOffset < 2) return 0;
  const std::size_t newline = text.rfind('\n', sequenceOffset - 2);
  return newline == std::string::npos ? 0 : newline + 1;
}

struct Case {
  std::string name;  // relative to the data folder
  std::string path;  // the copy samtools indexed
  std::string text;  // its bytes
  std::vector<FaiRow> fai;
};

// The kind, and whether offsets are 8 bytes wide (both modules, both widths).
class AcceptanceSequences : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
 protected:
  void SetUp() override {
    if (dataFolder().empty()) GTEST_SKIP() << missingDataMessage();
  }

  // The files of the kind that samtools indexes, copied into dir_ with their .fai beside them.
  std::vector<Case> cases() {
    const bool fastq = kind() == "fastq";
    std::vector<Case> found;
    const auto suffixes = fastq ? std::vector<std::string>{".fq", ".fastq"}
                                : std::vector<std::string>{".fa", ".fasta"};
    for (const std::string& name : dataFiles(suffixes)) {
      Case c;
      c.name = name;
      c.text = readFile(dataFolder() + "/" + name);
      c.path = dir_.write("s" + std::to_string(found.size()) + (fastq ? ".fq" : ".fa"), c.text);
      if (run(shell({"samtools", fastq ? "fqidx" : "faidx", c.path}) + " >/dev/null 2>&1") != 0) {
        std::cout << "left out, samtools refuses it: " << name << "\n";
        continue;
      }
      c.fai = readFai(c.path + ".fai");
      bool wrapped = false;
      for (const FaiRow& r : c.fai) wrapped = wrapped || r.length > r.lineBases;
      if (fastq && wrapped) {
        std::cout << "left out, wrapped FASTQ records: " << name << "\n";
        continue;
      }
      found.push_back(std::move(c));
    }
    EXPECT_FALSE(found.empty()) << "samtools indexed none of the " << kind() << " files";
    return found;
  }

  std::string kind() const { return std::get<0>(GetParam()); }
  bool wide() const { return std::get<1>(GetParam()); }
  TempDir dir_;
};

TEST_P(AcceptanceSequences, EntryStartsAndKeysMatchSamtoolsIndex) {
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    IndexCall call;
    call.kind = kind();
    call.wide = wide();
    call.input = c.path;
    call.index = dir_.file("entries" + std::to_string(n++) + ".idx");
    Outcome o = call.run(1);
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    IndexFile index = readIndex(call.index);
    ASSERT_EQ(index.keys.size(), index.entryCount);
    ASSERT_EQ(index.offsets.size(), index.entryCount + 1u);
    EXPECT_EQ(scalar(o.out(0)), index.entryCount);
    EXPECT_EQ(index.offsets.back(), c.text.size());

    // samtools keeps only the first record of a name that repeats (filter_casava.fq holds each
    // name twice) and entrymap keeps every record, so the first records of each key are what
    // compares.
    std::vector<std::uint64_t> starts, want;
    std::vector<std::string> names, wantNames;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < index.entryCount; ++i) {
      if (!seen.insert(index.keys[i]).second) continue;
      starts.push_back(index.offsets[i]);
      names.push_back(index.keys[i]);
    }
    for (const FaiRow& r : c.fai) {
      want.push_back(recordStart(c.text, r.offset));
      wantNames.push_back(r.name);
    }
    EXPECT_EQ(starts, want);
    EXPECT_EQ(names, wantNames);
  }
}

// The entry starts handed to traitsweep are entrymap's (checked above against samtools), the
// closing one included, as the two modules are used together.
TEST_P(AcceptanceSequences, LengthsMatchSamtoolsIndex) {
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    IndexCall entries;
    entries.kind = kind();
    entries.wide = wide();
    entries.input = c.path;
    entries.index = dir_.file("entries" + std::to_string(n) + ".idx");
    ASSERT_TRUE(entries.run(0).ok());
    SweepCall sweepCall;
    sweepCall.indexer = kind();
    sweepCall.wide = wide();
    sweepCall.feature = "Length";
    sweepCall.featureType = kind() == "fastq" ? "uint16" : "uint32";
    sweepCall.input = c.path;
    sweepCall.index = dir_.write("lengths" + std::to_string(n++) + ".col", "");
    const IndexFile index = readIndex(entries.index);
    sweepCall.offsets = index.offsets;
    sweepCall.entries = index.entryCount;
    Outcome o = sweep(sweepCall);
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;

    std::vector<std::uint64_t> all, got, want;
    if (kind() == "fastq") {
      for (std::uint16_t v : columnValues<std::uint16_t>(sweepCall.index)) all.push_back(v);
    } else {
      for (std::uint32_t v : columnValues<std::uint32_t>(sweepCall.index)) all.push_back(v);
    }
    ASSERT_EQ(all.size(), index.entryCount);
    // As above, the first record of each name is the one samtools lists.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (seen.insert(index.keys[i]).second) got.push_back(all[i]);
    for (const FaiRow& r : c.fai) want.push_back(r.length);
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AcceptanceSequences,
                         ::testing::Combine(::testing::Values(std::string("fasta"),
                                                              std::string("fastq")),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param) +
                                  (std::get<1>(info.param) ? "Wide" : "Narrow");
                         });

}  // namespace
}  // namespace seqseek::test::acceptance
