// Key lookup through the sidecar table: duplicates in entry order, empty keys, a 1 MB key,
// many keys, and the sidecar's life: reused, rebuilt after the index changes, rebuilt when
// damaged, and a key list that does not hold one line per entry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "index/entry_index.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::EntryIndex;
using index::Error;

// Builds a consistent index: n keys get n + 1 boundaries spaced 10 apart, so two keys give 0, 10,
// 20. The offsets refer to no real file, which is enough for tests that only look at keys.
IndexSpec keyed(const std::vector<std::string>& keys) {
  IndexSpec s;
  s.count = static_cast<std::uint32_t>(keys.size());
  s.keyLines = keys;
  for (std::size_t i = 0; i <= keys.size(); ++i) s.table.push_back(i * 10);
  return s;
}

using Entries = std::vector<std::uint64_t>;

TEST(KeyLookup, DuplicatesComeInEntryOrderAndEmptyKeysAreKeys) {
  TempDir dir;
  EntryIndex ix(dir.write("x.idx", indexBytes(keyed({"a", "b", "a", "", "c", "a", ""}))));
  EXPECT_EQ(ix.find("a"), (Entries{0, 2, 5}));
  EXPECT_EQ(ix.find("b"), (Entries{1}));
  EXPECT_EQ(ix.find(""), (Entries{3, 6}));
  // "ab" begins with the stored key "a" but is no key itself, so a prefix must not match.
  EXPECT_EQ(ix.find("ab"), Entries{});
  EXPECT_EQ(ix.key(3), "");
  EXPECT_EQ(ix.key(4), "c");
  // Repeats are counted, not the keys that repeat: seven entries with four distinct keys leave two
  // extra "a" and one extra empty key.
  EXPECT_EQ(ix.duplicateKeys(), 3u);
}

TEST(KeyLookup, AMegabyteKey) {
  TempDir dir;
  std::string big(1 << 20, 'k');
  // This key has the same length as `big` and differs in its last byte only, so neither the length
  // nor a long common prefix can decide a match.
  std::string almost = big.substr(0, big.size() - 1) + "x";
  EntryIndex ix(dir.write("x.idx", indexBytes(keyed({"s", big, almost, big}))));
  EXPECT_EQ(ix.find(big), (Entries{1, 3}));
  EXPECT_EQ(ix.find(almost), (Entries{2}));
  EXPECT_EQ(ix.key(1).size(), big.size());
  EXPECT_EQ(ix.find("s"), (Entries{0}));
  EXPECT_EQ(ix.duplicateKeys(), 1u);
}

TEST(KeyLookup, EveryOneOfManyKeysIsFoundAtItsEntry) {
  TempDir dir;
  std::vector<std::string> keys;
  // 7919 shares no factor with 50000, so the products modulo 50000 visit each number below 50000
  // once. The keys are thus distinct but out of order: entry 1 is "read7919" and entry 7 is
  // "read5433".
  for (int i = 0; i < 50000; ++i) keys.push_back("read" + std::to_string(i * 7919 % 50000));
  EntryIndex ix(dir.write("x.idx", indexBytes(keyed(keys))));
  for (std::uint64_t i = 0; i < keys.size(); i += 97) ASSERT_EQ(ix.find(keys[i]), (Entries{i}));
  EXPECT_EQ(ix.duplicateKeys(), 0u);
  EXPECT_TRUE(ix.find("read50000").empty());
}

TEST(KeyLookup, SidecarIsReusedThenRebuiltWhenTheIndexIsRebuilt) {
  TempDir dir;
  // The 8 extra bytes make room for one more table value later. Here the file has 512 + 4 + 24 + 8
  // = 548 bytes.
  std::string path = dir.write("x.idx", indexBytes(keyed({"a", "b"})) + "8 bytes.");
  EntryIndex(path).find("a");
  std::string side = index::sidecarPath(path);
  ASSERT_TRUE(fileExists(side));
  std::string first = readFile(side);
  EXPECT_EQ(EntryIndex(path).find("b"), (Entries{1}));
  EXPECT_EQ(readFile(side), first);

  // Same size, same modification time, another entry count: the header hash tells them apart.
  struct stat before {};
  ::stat(path.c_str(), &before);
  // Three entries give 512 + 4 + 32 = 548 bytes again, since "b" and two empty keys also fill a
  // 4-byte key list.
  dir.write("x.idx", indexBytes(keyed({"b", "", ""})));
  ASSERT_EQ(fileSize(path), static_cast<std::uint64_t>(before.st_size));
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  // A stale sidecar would still place "b" at entry 1.
  EXPECT_EQ(EntryIndex(path).find("b"), (Entries{0}));
  EXPECT_NE(readFile(side), first);
}

TEST(KeyLookup, DamagedSidecarIsRebuilt) {
  TempDir dir;
  std::string path = dir.write("x.idx", indexBytes(keyed({"a", "b"})));
  EntryIndex(path).find("a");
  std::string side = index::sidecarPath(path);
  for (std::string bytes : {readFile(side).substr(0, 200), std::string("garbage")}) {
    // The literal name has to be the one sidecarPath returns for this index, or the damage would
    // land in a file the lookup does not read.
    dir.write("x.idx.lookup", bytes);
    EXPECT_EQ(EntryIndex(path).find("b"), (Entries{1}));
  }
}

TEST(KeyLookup, KeyListMustHoldOneLinePerEntry) {
  TempDir dir;
  struct Case {
    std::vector<std::string> lines;
    std::uint32_t count;
    const char* message;
  } cases[] = {
      {{"a", "b"}, 3, "index is damaged: its key list holds 2 lines for 3 entries"},
      {{"a", "b", "c", "d"}, 3, "index is damaged: its key list holds 4 lines for 3 entries"},
      {{"a\nb"}, 3, "index is damaged: its key list holds 2 lines for 3 entries"},
  };
  for (const Case& c : cases) {
    // The table keeps its four boundaries for three entries, so the key list is the only part that
    // disagrees with the count.
    IndexSpec s = keyed({"a", "b", "c"});
    s.keyLines = c.lines;
    s.count = c.count;
    std::string path = dir.write("x.idx", indexBytes(s));
    // Opening must succeed here: the lines are checked against the count at the first lookup.
    EntryIndex ix(path);
    try {
      ix.find("a");
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), path + ": " + c.message);
    }
    // A failed lookup must not leave a sidecar that a later run could pick up.
    EXPECT_FALSE(fileExists(index::sidecarPath(path)));
  }
}

TEST(KeyLookup, KeyListWithoutFinalNewlineIsDamaged) {
  TempDir dir;
  IndexSpec s = keyed({"a", "b"});
  std::string bytes = indexBytes(s);
  // Drop the last newline of the key list and move the table one byte down.
  bytes.erase(512 + 3, 1);
  // Byte 24 is the low byte of the table position, 512 + 4 = 516. Its value is 4, so taking one
  // away needs no borrow and gives 515.
  bytes[24] = static_cast<char>(bytes[24] - 1);
  std::string path = dir.write("x.idx", bytes);
  EXPECT_THROW(EntryIndex(path).find("a"), Error);
}

TEST(KeyLookup, IndexWithoutKeysSaysSo) {
  TempDir dir;
  IndexSpec s = keyed({"a"});
  s.keys = false;
  std::string path = dir.write("x.idx", indexBytes(s));
  EntryIndex ix(path);
  try {
    ix.find("a");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              path + ": index holds no keys: fetch entries by number (#N), or rebuild it with keys");
  }
}

}  // namespace
}  // namespace seqseek::test
