// entrymap's "table" kind and traitsweep's SAM features chained over the SAM text files of
// htslib's test data (one of them with Windows line ends), each value compared with the record
// as samtools reads it from the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/acceptance/htslib_data.hpp"
#include "tests/alignport/fixtures.hpp"
#include "tests/entrymap/entrymap_call.hpp"
#include "tests/traitsweep/sweep_helpers.hpp"

namespace seqseek::test::acceptance {
namespace {

struct SamText {
  std::string name;  // relative to the data folder
  std::string path;
  std::string text;
  std::vector<std::vector<std::string>> records;  // fields as samtools prints them
};

// Every SAM text file that samtools reads whole. Files with positions past 32 bits
// (longrefs/) are left out: the 4-byte columns cannot hold them.
std::vector<SamText> samTexts() {
  std::vector<SamText> found;
  for (const std::string& name : dataFiles({".sam"})) {
    SamText s;
    s.name = name;
    s.path = dataFolder() + "/" + name;
    if (run(alignport::shell({"samtools", "view", "--no-PG", "-c", s.path}) + " >/dev/null 2>&1") !=
        0) {
      std::cout << "left out, samtools refuses it: " << name << "\n";
      continue;
    }
    s.text = readFile(s.path);
    bool fits = true;
    for (const std::string& line : lines(samtools({"view", "--no-PG", s.path}))) {
      s.records.push_back(fields(line));
      fits = fits && std::stoull(s.records.back()[3]) <= UINT32_MAX &&
             std::stoull(s.records.back()[7]) <= UINT32_MAX;
    }
    if (!fits) {
      std::cout << "left out, positions past 32 bits: " << name << "\n";
      continue;
    }
    if (!s.records.empty()) found.push_back(std::move(s));
  }
  EXPECT_FALSE(found.empty()) << "samtools read none of the SAM files";
  return found;
}

// Sum of the CIGAR lengths of the operations in ops; "=" and "X" are matches and count with "M".
std::uint64_t cigarSum(const std::string& cigar, const std::string& ops) {
  std::uint64_t sum = 0, length = 0;
  for (char ch : cigar) {
    if (ch >= '0' && ch <= '9') {
      length = length * 10 + static_cast<std::uint64_t>(ch - '0');
      continue;
    }
    const char op = ch == '=' || ch == 'X' ? 'M' : ch;
    if (ops.find(op) != std::string::npos) sum += length;
    length = 0;
  }
  return sum;
}

class AcceptanceSamLines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dataFolder().empty()) GTEST_SKIP() << missingDataMessage();
  }
  TempDir dir_;
};

TEST_F(AcceptanceSamLines, TableEntriesAndSamFeaturesMatchSamtools) {
  int n = 0;
  for (const SamText& s : samTexts()) {
    SCOPED_TRACE(s.name);
    IndexCall table;
    table.kind = "table";
    table.input = s.path;
    table.index = dir_.file("table" + std::to_string(n++) + ".idx");
    table.headerPrefix = "@";
    table.contiguous = 1;
    Outcome o = table.run(1);
    ASSERT_TRUE(o.ok()) << o.identifier << " " << o.message;
    const IndexFile index = readIndex(table.index);
    std::vector<std::string> names;
    for (const auto& r : s.records) names.push_back(r[0]);
    ASSERT_EQ(index.keys, names);
    // One entry per line after the header: the line starts, then the end of the file.
    std::vector<std::uint64_t> starts = lineStarts(s.text);
    starts.push_back(s.text.size());
    ASSERT_EQ(index.offsets, starts);

    auto column = [&](const std::string& feature) {
      SweepCall c;
      c.feature = feature;
      c.input = s.path;
      c.index = dir_.write("feature" + std::to_string(n++) + ".col", "");
      c.offsets = index.offsets;
      c.entries = index.entryCount;
      Outcome r = sweep(c);
      // The error, empty on success, and the column file.
      return std::make_pair(r.identifier + (r.ok() ? "" : " " + r.message), c.index);
    };
    // Compares the column with want(record), after seen(record, value) when given.
    auto expectColumn = [&](const std::string& feature, std::size_t width, auto want, auto seen) {
      SCOPED_TRACE(feature);
      auto [error, path] = column(feature);
      ASSERT_EQ(error, "");
      std::vector<std::uint64_t> got;
      const std::string bytes = readFile(path);
      for (std::size_t at = 0; at + width <= bytes.size(); at += width) {
        std::uint64_t v = 0;
        for (std::size_t b = 0; b < width; ++b)
          v |= std::uint64_t{static_cast<unsigned char>(bytes[at + b])} << (8 * b);
        got.push_back(seen(s.records[std::min(got.size(), s.records.size() - 1)], v));
      }
      std::vector<std::uint64_t> expected;
      for (const auto& rec : s.records) expected.push_back(want(rec));
      EXPECT_EQ(got, expected);
    };
    auto number = [](const std::string& t) { return std::stoull(t); };
    auto asIs = [](const auto&, std::uint64_t v) { return v; };
    // samtools sets the unmapped bit of a record without a reference (RNAME "*", as in
    // MM-chebi.sam with FLAG 0); traitsweep gives the FLAG as the line has it.
    expectColumn(
        "Flag", 2, [&](const auto& r) { return number(r[1]); },
        [](const auto& r, std::uint64_t v) { return r[2] == "*" ? v | 4 : v; });
    expectColumn(
        "Position", 4, [&](const auto& r) { return number(r[3]); }, asIs);
    expectColumn(
        "MappingQuality", 1, [&](const auto& r) { return number(r[4]) & 0xff; }, asIs);
    expectColumn(
        "MatePosition", 4, [&](const auto& r) { return number(r[7]); }, asIs);
    std::map<std::string, std::uint64_t> codes{{"*", 0}};
    expectColumn(
        "Reference", 1,
        [&](const auto& r) {
          const std::uint64_t next = std::min<std::uint64_t>(codes.size(), 255);
          return codes.emplace(r[2], next).first->second;
        },
        asIs);

    // The CIGAR features count M/I/S and M/D/N, with "=" and "X" counted as "M".
    expectColumn(
        "QueryLength", 2,
        [&](const auto& r) { return r[5] == "*" ? 0 : cigarSum(r[5], "MIS") & 0xffff; }, asIs);
    // POS + span - 1 in 32-bit arithmetic, so a CIGAR that covers nothing at POS 1 gives 0.
    expectColumn(
        "EndPosition", 4,
        [&](const auto& r) {
          return r[5] == "*" ? number(r[3])
                             : (number(r[3]) + cigarSum(r[5], "MDN") - 1) & 0xffffffff;
        },
        asIs);
  }
}

}  // namespace
}  // namespace seqseek::test::acceptance
