// Every way an entry-index file can be damaged or foreign gets its own error naming the file,
// in both offset widths and both layouts; valid files with bytes after the table open.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "index/entry_index.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;
using index::Error;
using index::Layout;

// One kind of damage with the error it must raise. The same case runs on 4-byte and 8-byte offsets
// and on both layouts, so a damage function may rely only on what these share: the 512-byte
// header, the key list and the end of the file.
struct DamageCase {
  // Becomes part of the generated test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::function<void(std::string&)> damage;  // applied to a valid three-entry index
  const char* message;                       // what follows "PATH: "
};

// Three entries under one-letter keys, where entry 1 begins at 10 in both layouts but ends at 20
// with boundaries and at 19 with pairs.
IndexSpec threeEntries(unsigned width, bool boundary) {
  IndexSpec s;
  s.count = 3;
  s.keyLines = {"a", "b", "c"};
  s.width = width;
  s.boundary = boundary;
  // Boundaries take count + 1 offsets, each entry ending where the next begins. Pairs take 2 *
  // count, with entry i at table[2i] and table[2i + 1], so a gap can lie between entries: 9 to 10
  // here.
  s.table = boundary ? std::vector<std::uint64_t>{0, 10, 20, 30}
                     : std::vector<std::uint64_t>{0, 9, 10, 19, 20, 29};
  return s;
}

// Overwrites `width` bytes in place, lowest byte first: 1 << 20 becomes 00 00 10 00 and then
// zeros. The string does not grow, so at + width must lie within it, and width must not exceed 8
// or the shift is undefined.
void setLe(std::string& bytes, std::size_t at, std::uint64_t v, unsigned width) {
  for (unsigned k = 0; k < width; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
}

// Header positions used below: version text at 7, reserved byte at 11, entry count at 12 (4
// bytes), key list offset at 16 and table position at 24 (8 bytes each), layout byte at 32,
// delimiter from 34 up to 512. The intact table starts at 518: the header plus the 6 bytes of
// "a\nb\nc\n".
const DamageCase kCases[] = {
    {"TooSmall", [](std::string& b) { b.resize(100); },
     "not an entry-index file (100 bytes, less than its 512-byte header)"},
    {"Empty", [](std::string& b) { b.clear(); },
     "not an entry-index file (0 bytes, less than its 512-byte header)"},
    {"ZeroHeaderOfStoppedBuild", [](std::string& b) { b = std::string(512, '\0') + "a\nb\n"; },
     "index was not finished (its build was stopped or failed): rebuild it"},
    {"ForeignFile", [](std::string& b) { b.replace(0, 6, "\x89PNG\r\n"); },
     "not an entry-index file"},
    {"MagicWithoutItsByte", [](std::string& b) { b[6] = 0x02; }, "not an entry-index file"},
    {"OtherVersion", [](std::string& b) { b.replace(7, 4, " 1.0"); },
     "entry-index version ' 1.0' is not supported (this reader reads 2.0)"},
    {"ReservedByteSet", [](std::string& b) { b[11] = 1; },
     "index is damaged: its reserved header byte is not 0"},
    {"KeyListOffsetOdd", [](std::string& b) { setLe(b, 16, 7, 8); },
     "index is damaged: key list offset 7 is neither 0 nor 512"},
    {"TableBeforeHeaderEnd", [](std::string& b) { setLe(b, 24, 100, 8); },
     "index is damaged: offset table position 100 lies outside 512 to "},
    {"TablePastFileEnd", [](std::string& b) { setLe(b, 24, 1 << 20, 8); },
     "index is damaged: offset table position 1048576 lies outside 512 to "},
    {"TableWithoutKeyList", [](std::string& b) { setLe(b, 16, 0, 8); },
     "index is damaged: offset table at 518 though it holds no key list"},
    {"LayoutByteUnknown", [](std::string& b) { b[32] = 2; },
     "index is damaged: layout byte 2 is neither 0 nor 1"},
    {"TableRunsPastEnd", [](std::string& b) { b.resize(b.size() - 1); },
     "offset table runs past the end of the index ("},
    {"CountTooLarge", [](std::string& b) { setLe(b, 12, 0xffffffff, 4); },
     "offset table runs past the end of the index ("},
    {"DelimiterWithoutEnd", [](std::string& b) { b.replace(34, 478, std::string(478, 'x')); },
     "index is damaged: its entry delimiter has no end in the header"},
};

class Damaged : public ::testing::TestWithParam<std::tuple<DamageCase, unsigned, bool>> {};

TEST_P(Damaged, GetsItsOwnErrorNamingTheFile) {
  const auto& [c, width, boundary] = GetParam();
  TempDir dir;
  std::string bytes = indexBytes(threeEntries(width, boundary));
  c.damage(bytes);
  std::string path = dir.write("x.idx", bytes);
  try {
    EntryIndex ix(path);
    FAIL() << "opened a damaged index";
  } catch (const Error& e) {
    std::string expected = path + ": " + c.message;
    // Only the start is compared, because several messages go on with numbers that depend on the
    // file's size, which differs by width and layout.
    EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(AllWidthsAndLayouts, Damaged,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(4u, 8u),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           // Gives names such as TooSmall_W4_Pairs, so a failure shows which
                           // combination broke.
                           return std::string(std::get<0>(info.param).name) + "_W" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "_Boundaries" : "_Pairs");
                         });

class Valid : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {};

TEST_P(Valid, OpensWithItsSpansAndToleratesAppendedColumns) {
  const auto& [width, boundary] = GetParam();
  TempDir dir;
  // The six bytes of "column" follow the table and must be counted by bytesAfterTable, not
  // rejected.
  std::string path = dir.write("x.idx", indexBytes(threeEntries(width, boundary)) + "column");
  EntryIndex ix(path);
  EXPECT_EQ(ix.count(), 3u);
  EXPECT_EQ(ix.offsetWidth(), width);
  EXPECT_EQ(ix.layout(), boundary ? Layout::kBoundary : Layout::kPairs);
  EXPECT_EQ(ix.bytesAfterTable(), 6u);
  EXPECT_EQ(ix.span(1).begin, 10u);
  EXPECT_EQ(ix.span(1).end, boundary ? 20u : 19u);
  EXPECT_EQ(ix.key(2), "c");
  // The source path is the index path without its four-character ".idx".
  EXPECT_EQ(ix.sourcePath(), path.substr(0, path.size() - 4));
  // Entries count from 0, so 3 is the first one past the end.
  EXPECT_THROW(ix.span(3), Error);
}

INSTANTIATE_TEST_SUITE_P(AllWidthsAndLayouts, Valid,
                         ::testing::Combine(::testing::Values(4u, 8u), ::testing::Bool()));

TEST(Valid, EmptyIndexesOfBothLayouts) {
  TempDir dir;
  for (bool boundary : {true, false}) {
    IndexSpec s;
    s.boundary = boundary;
    // With no entries, the boundary layout still holds its single closing offset, while pairs hold
    // nothing.
    s.table = boundary ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{};
    EntryIndex ix(dir.write("e.idx", indexBytes(s)));
    EXPECT_EQ(ix.count(), 0u);
    EXPECT_TRUE(ix.find("a").empty());
  }
}

TEST(Valid, EntryEndingBeforeItStartsIsDamage) {
  TempDir dir;
  IndexSpec s = threeEntries(8, false);
  s.table[3] = 5;  // entry 2 spans [10, 5)
  std::string path = dir.write("x.idx", indexBytes(s));
  // Opening succeeds despite the bad pair: offsets are checked when a span is asked for, so entry
  // 0 stays readable and only span(1) throws.
  EntryIndex ix(path);
  EXPECT_NO_THROW(ix.span(0));
  try {
    ix.span(1);
    FAIL();
  } catch (const Error& e) {
    // The message counts entries from 1, so span(1) is reported as entry 2. The whole text is
    // compared here, not just its start.
    EXPECT_EQ(std::string(e.what()),
              path + " is damaged at entry 2: it ends before it starts: rebuild it");
    EXPECT_EQ(e.fault(), index::Fault::kDamaged);
  }
}

}  // namespace
}  // namespace seqseek::test
