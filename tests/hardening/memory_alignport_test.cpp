// "saminfo"'s memory whatever the length of a line: a record with a hole of 2 GiB or a header
// line with one of 256 MiB (read as zero bytes) and a reference name of 96 MiB cost no more than a
// few blocks, with the counts and names a short line would give; a line that never ends in practice
// stops at a stop request inside it. Each call runs in a child process, whose growth of peak
// resident memory is measured.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/alignport/fixtures.hpp"
#include "tests/hardening/hardening.hpp"

namespace seqseek::test {
namespace {

using alignport::callAlignport;

constexpr long kLimitKiB = 64 * 1024;
constexpr std::uint64_t kTwoGiB = std::uint64_t{2} << 30;
constexpr std::uint64_t kQuarterGiB = std::uint64_t{256} << 20;  // cheaper, still 4 x the limit
constexpr std::size_t kLongName = std::size_t{96} << 20;
constexpr std::size_t kNameKept = 65535;

struct LongLine {
  const char* name;
  std::function<std::string(const TempDir&)> build;  // writes the input, returns its path
  std::vector<double> counts;
  std::vector<std::string> names;
};

const LongLine kCases[] = {
    {"HeaderLineWithAHoleOf256MiB",
     [](const TempDir& d) {
       return hardening::sparseFile(d, "in.sam", "@CO\t", kQuarterGiB,
                                    "\nq\t0\tA\t1\nr\t0\tB\t2\n");
     },
     {0, 1, 1},
     {"*", "A", "B"}},
    {"RecordWithAHoleOfTwoGiBAfterItsFields",
     [](const TempDir& d) {
       return hardening::sparseFile(d, "in.sam", "q\t0\tA\t1\t", kTwoGiB, "\nr\t0\tA\t2\n");
     },
     {0, 2},
     {"*", "A"}},
    // Compared whole, though only its first 65,535 bytes are kept: the next line's name, as
    // long and alike in those bytes but not in its last, is another name, and so is one a byte
    // longer; the last line's is the first name again.
    {"ReferenceNameOf96MiB",
     [](const TempDir& d) {
       const std::string name(kLongName, 'n');
       return d.write("in.sam", "q\t0\t" + name + "\t5\nr\t0\t" + name.substr(0, kLongName - 1) +
                                    "m\t6\ns\t0\t" + name + "n\t1\nt\t0\t" + name + "\t7\n");
     },
     {0, 2, 1, 1},
     {"*", std::string(kNameKept, 'n'), std::string(kNameKept, 'n'), std::string(kNameKept, 'n')}},
};

void PrintTo(const LongLine& c, std::ostream* os) { *os << c.name; }

// The call's outcome, or a description of how its counts or names differ from the case's.
Outcome summaryChecked(const std::string& path, const LongLine& c) {
  Outcome o = callAlignport(3, str("saminfo"), str(path));
  if (!o.ok()) return o;
  std::vector<std::string> names;
  for (std::size_t k = 0; k < kvGetNumberOfElements(o.out(2)); ++k)
    names.push_back(text(kvGetCell(o.out(2), k)));
  Outcome checked;
  if (values<double>(o.out(1)) != c.counts)
    checked.identifier = "counts differ";
  else if (names != c.names)
    checked.identifier = "names differ";
  return checked;
}

class SaminfoLongLine : public testing::TestWithParam<LongLine> {};

TEST_P(SaminfoLongLine, BoundedMemoryAndTheShortLinesSummary) {
  const LongLine& c = GetParam();
  TempDir dir;
  const std::string path = c.build(dir);
  const hardening::MemoryOutcome o =
      hardening::runMeasuringMemory([&] { return summaryChecked(path, c); });
  ASSERT_GE(o.growthKiB, 0) << "the call did not end";
  EXPECT_EQ(o.identifier, "");
  EXPECT_LT(o.growthKiB, kLimitKiB);
}

INSTANTIATE_TEST_SUITE_P(Lines, SaminfoLongLine, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A record followed by a hole of 1 TiB: the line's own poll, then one per further block read.
TEST(SaminfoEndlessLine, StopsInsideTheLine) {
  TempDir dir;
  const std::string path =
      hardening::sparseFile(dir, "in.sam", "q\t0\tA\t1\t", std::uint64_t{1} << 40, "\n");
  ScopedEnv stopAt("ZUL_INTERRUPT_AFTER", "40");
  const hardening::MemoryOutcome o =
      hardening::runMeasuringMemory([&] { return callAlignport(2, str("saminfo"), str(path)); });
  ASSERT_GE(o.growthKiB, 0) << "the call did not end";
  EXPECT_EQ(o.identifier, "zymbra:alignport:IterruptedByUser");
  EXPECT_LT(o.growthKiB, kLimitKiB);
}

}  // namespace
}  // namespace seqseek::test
