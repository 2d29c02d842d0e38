// Region texts read against a set of names as samtools reads them: braces, names that hold a
// colon, ambiguity, x:, numbers with commas and suffixes, and the faults told apart.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "index/region_text.hpp"

namespace seqseek::test {
namespace {

using index::RegionText;
using Outcome = RegionText::Outcome;

// The names are picked to collide. "chr1:1-3" is both a name and a range of chr1, and the HLA name
// holds a colon followed by digits. std::less<> lets find take a string_view without building a
// string.
const std::map<std::string, std::int64_t, std::less<>> kNames = {
    {"chr1", 0}, {"chr1:1-3", 1}, {"HLA-DRB1*12:17", 2}, {"x", 3}};

// Gives -1 for a name that is not in the set; the parser reads that as unknown.
std::int64_t lookup(std::string_view name) {
  auto it = kNames.find(name);
  return it == kNames.end() ? -1 : it->second;
}

// The end of a region that names none, so it runs to the end of the sequence.
constexpr std::uint64_t kEnd = UINT64_MAX;

// One text and its expected reading. The text counts from 1 with both ends included, while begin
// counts from 0 and end is exclusive: "chr1:2-5" becomes 1 and 5.
struct Case {
  const char* text;
  Outcome outcome;
  std::int64_t id;
  std::uint64_t begin;
  std::uint64_t end;
  const char* problem;
};

const Case kCases[] = {
    {"chr1", Outcome::kFound, 0, 0, kEnd, ""},
    {"chr1:2-5", Outcome::kFound, 0, 1, 5, ""},
    {"chr1:", Outcome::kFound, 0, 0, kEnd, ""},
    {"chr1:5", Outcome::kFound, 0, 4, kEnd, ""},
    {"chr1:5-", Outcome::kFound, 0, 4, kEnd, ""},
    {"chr1:-5", Outcome::kFound, 0, 0, 5, ""},
    {"chr1:0", Outcome::kFound, 0, 0, kEnd, ""},
    {"chr1:0-3", Outcome::kFound, 0, 0, 0, ""},
    {"chr1:1,000-2,000", Outcome::kFound, 0, 999, 2000, ""},
    {"chr1:2k-3k", Outcome::kFound, 0, 1999, 3000, ""},
    {"{chr1}:1-3", Outcome::kFound, 0, 0, 3, ""},
    {"{chr1:1-3}", Outcome::kFound, 1, 0, kEnd, ""},
    {"chr1:1-3", Outcome::kAmbiguous, 1, 0, kEnd,
     "range is ambiguous: use {chr1:1-3} or {chr1}:1-3 instead"},
    {"HLA-DRB1*12:17", Outcome::kFound, 2, 0, kEnd, ""},
    {"HLA-DRB1*12:17:5-6", Outcome::kFound, 2, 4, 6, ""},
    {"chr1:abc", Outcome::kMalformed, 0, 0, kEnd,
     "malformed region: 'abc' is not BEGIN-END (1-based positions)"},
    {"chr1:1-2x", Outcome::kMalformed, 0, 0, kEnd,
     "malformed region: '1-2x' is not BEGIN-END (1-based positions)"},
    {"chr1:9-3", Outcome::kMalformed, 0, 0, kEnd, "the region ends before it begins"},
    {"{x", Outcome::kMalformed, -1, 0, kEnd, "malformed region: the { is not closed by }"},
    {"nope:1-2", Outcome::kNotFound, -1, 0, kEnd, ""},
    {"", Outcome::kNotFound, -1, 0, kEnd, ""},
};

class Regions : public ::testing::TestWithParam<Case> {};

// The begin and end of malformed and unknown rows are placeholders and are not compared.
TEST_P(Regions, ReadAsSamtoolsReadsThem) {
  const Case& c = GetParam();
  const RegionText r = index::parseRegionText(c.text, lookup);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.id, c.id);
  EXPECT_EQ(r.problem, c.problem);
  if (c.outcome == Outcome::kFound || c.outcome == Outcome::kAmbiguous) {
    EXPECT_EQ(r.begin, c.begin);
    EXPECT_EQ(r.end, c.end);
  }
}

// Cases are named by their position because braces and colons are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(Cases, Regions, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The error must leave the parser as it is, not turn into "not found". For "chr1:1-5" the whole
// text gets -1 and only the part before the colon throws.
TEST(Regions, ALookupThatFailsFailsTheParse) {
  auto failing = [](std::string_view name) -> std::int64_t {
    if (name == "chr1") throw std::runtime_error("names unreadable");
    return -1;
  };
  EXPECT_THROW(index::parseRegionText("chr1:1-5", failing), std::runtime_error);
  EXPECT_THROW(index::parseRegionText("{chr1}", failing), std::runtime_error);
}

}  // namespace
}  // namespace seqseek::test
