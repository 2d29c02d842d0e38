// Key lookup through the sidecar table: duplicates in entry order, empty keys, a 1 MB key,
// many keys one at a time and as a batch, and the sidecar's life: reused, rebuilt after the index
// changes (even to the same size and header), rebuilt when any byte of it is damaged, a build
// that is stopped, and a key list that does not hold one line per entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include "common/host_error.hpp"
#include "index/entry_index.hpp"
#include "index/hash.hpp"
#include "index/sidecar_layout.hpp"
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
  for (int i = 0; i < 50000; ++i) keys.push_back("read" + std::to_string(i * 7919 % 50000));
  EntryIndex ix(dir.write("x.idx", indexBytes(keyed(keys))));
  for (std::uint64_t i = 0; i < keys.size(); i += 97) ASSERT_EQ(ix.find(keys[i]), (Entries{i}));
  EXPECT_EQ(ix.duplicateKeys(), 0u);
  EXPECT_TRUE(ix.find("read50000").empty());
  EXPECT_EQ(ix.key(12345), keys[12345]);
}

// A batch answers as the lookups one at a time do: every key, absent ones, duplicates, `most`.
TEST(KeyLookup, ABatchAnswersAsSingleLookups) {
  TempDir dir;
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back("k" + std::to_string(i % 15000));
  EntryIndex ix(dir.write("x.idx", indexBytes(keyed(keys))));
  std::vector<std::string> asked;
  for (int i = 0; i < 16000; i += 3) asked.push_back("k" + std::to_string(i));  // some absent
  asked.push_back("k7");
  std::vector<std::string_view> views(asked.begin(), asked.end());
  auto all = ix.findMany(views);
  auto first = ix.findMany(views, 1);
  ASSERT_EQ(all.size(), asked.size());
  for (std::size_t k = 0; k < asked.size(); ++k) {
    ASSERT_EQ(all[k], ix.find(asked[k])) << asked[k];
    ASSERT_EQ(first[k], all[k].empty() ? Entries{} : Entries{all[k][0]}) << asked[k];
  }
  EXPECT_EQ(ix.findMany(views).back(), (Entries{7, 15007}));
  EXPECT_EQ(ix.duplicateKeys(), 5000u);
}

// Past a partition of the build (a million slots), keys wait in a spill file and those that run
// past a partition's end are carried into the next: every key is still found, in entry order.
TEST(KeyLookup, ATableBuiltInPartitions) {
  TempDir dir;
  std::vector<std::string> keys;
  const int n = 1100000;
  for (int i = 0; i < n; ++i) keys.push_back(std::to_string(i % 1000 == 999 ? i - 999 : i));
  EntryIndex ix(dir.write("x.idx", indexBytes(keyed(keys))));
  std::vector<std::string> asked;
  for (int i = 0; i < n + 1000; i += 7) asked.push_back(std::to_string(i));
  std::vector<std::string_view> views(asked.begin(), asked.end());
  auto found = ix.findMany(views);
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const std::uint64_t i = std::stoull(asked[k]);
    Entries want;
    if (i < static_cast<std::uint64_t>(n) && i % 1000 != 999) want.push_back(i);
    if (i < static_cast<std::uint64_t>(n) && i % 1000 == 0 &&
        i + 999 < static_cast<std::uint64_t>(n))
      want.push_back(i + 999);
    ASSERT_EQ(found[k], want) << asked[k];
  }
  EXPECT_EQ(ix.duplicateKeys(), static_cast<std::uint64_t>(n / 1000));
}

// A key that is a prefix of another is not its duplicate, whichever comes first.
TEST(KeyLookup, AKeyThatIsAPrefixOfAnotherIsNotItsDuplicate) {
  TempDir dir;
  std::vector<std::string> keys;
  for (int k = 300; k >= 1; --k) keys.push_back(std::string(static_cast<std::size_t>(k), 'p'));
  keys.push_back("pp");
  EntryIndex ix(dir.write("x.idx", indexBytes(keyed(keys))));
  EXPECT_EQ(ix.duplicateKeys(), 1u);
  EXPECT_EQ(ix.find("pp"), (Entries{298, 300}));
  EXPECT_EQ(ix.find("p"), (Entries{299}));
  // The comparison behind both the lookup and the duplicate count.
  using index::lookup::isKeyLine;
  EXPECT_TRUE(isKeyLine("ab\nxyz", "ab"));
  EXPECT_TRUE(isKeyLine("\n", ""));
  EXPECT_FALSE(isKeyLine("abc\n", "ab"));
  EXPECT_FALSE(isKeyLine("ab", "ab"));
  EXPECT_FALSE(isKeyLine("a\n", "ab"));
}

// One key read at once, as Python's ix[key]: the first entry of the key, FASTQ told by its
// header, a table by its key line, nothing for a key no entry has.
TEST(KeyLookup, EntryByKeyGivesTheFirstEntryOfTheKey) {
  TempDir dir;
  const std::string fq = "@a x\nAC\n+\nII\n@b\nG\n+\nI\n@a\nT\n+\nI\n";
  const std::string tsv = "k1\t1\nk2\t2\nk1\t3\n";
  struct Case {
    const char* name;
    std::string text;
    std::string index;
    const char* key;
    const char* bytes;  // empty: not found
  } cases[] = {
      {"r.fq", fq, sequenceIndex(fq, '@'), "a", "@a x\nAC\n+\nII\n"},
      {"r.fq", fq, sequenceIndex(fq, '@'), "b", "@b\nG\n+\nI\n"},
      {"r.fq", fq, sequenceIndex(fq, '@'), "x", ""},
      {"t.tsv", tsv, indexBytes([&] {
         IndexSpec s = keyed({"k1", "k2", "k1"});
         s.table = {0, 5, 10, 15};
         return s;
       }()),
       "k1", "k1\t1\n"},
      {"t.tsv", tsv, indexBytes(keyed({"k1", "k2", "k1"})), "k3", ""},
  };
  for (const Case& c : cases) {
    dir.write(c.name, c.text);
    const std::string idx = dir.write(std::string(c.name) + ".idx", c.index);
    EntryIndex ix(idx, {"", [](const std::string&) {}});
    std::string got;
    const bool found = ix.entryByKey(c.key, [&got](std::string_view piece) { got += piece; });
    EXPECT_EQ(found, *c.bytes != '\0') << c.name << " " << c.key;
    EXPECT_EQ(got, c.bytes) << c.name << " " << c.key;
  }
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

// The index rewritten in place with a key renamed to one of the same length: the same size and
// header, and its modification time put back. The table of the old index is not used.
TEST(KeyLookup, TableOfAnIndexRewrittenToTheSameSizeAndHeaderIsRebuilt) {
  TempDir dir;
  std::string path = dir.write("x.idx", indexBytes(keyed({"alpha", "beta", "gamma"})));
  EXPECT_EQ(EntryIndex(path).find("beta"), (Entries{1}));
  struct stat before {};
  ::stat(path.c_str(), &before);
  dir.write("x.idx", indexBytes(keyed({"alpha", "bota", "gamma"})));
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  ASSERT_EQ(fileSize(path), static_cast<std::uint64_t>(before.st_size));
  EntryIndex ix(path);
  EXPECT_EQ(ix.find("bota"), (Entries{1}));
  EXPECT_TRUE(ix.find("beta").empty());
}

// Any one byte of the sidecar changed: lookups still give the right entries (the table is built
// again), never "not found" for a key that is there and never a wrong entry.
TEST(KeyLookup, AnyDamagedByteOfTheTableMakesItBuiltAgain) {
  TempDir dir;
  const std::vector<std::string> keys = {"a", "b", "a", "cc", "d"};
  std::string path = dir.write("x.idx", indexBytes(keyed(keys)));
  EntryIndex(path).find("a");
  const std::string good = readFile(index::sidecarPath(path));
  ASSERT_GT(good.size(), 2000u);
  // Every third byte of the header, then bytes of each block at a stride and every byte of its
  // checksum trailer.
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < good.size(); ++at) {
    const std::size_t inBlock = at < 256 ? 0 : (at - 256) % 1024;
    if (at < 256 ? at % 3 == 0 : (at % 29 == 0 || inBlock >= 1008)) places.push_back(at);
  }
  for (std::size_t at : places) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x5a);
    dir.write("x.idx.lookup", bad);
    std::vector<std::string> notices;
    index::OpenOptions options;
    options.notice = [&notices](const std::string& line) { notices.push_back(line); };
    EntryIndex ix(path, options);
    const std::vector<std::string_view> asked = {"a", "b", "cc", "d", "e"};
    auto found = ix.findMany(asked);
    ASSERT_EQ(found, (std::vector<Entries>{{0, 2}, {1}, {3}, {4}, {}})) << "byte " << at;
    ASSERT_EQ(ix.key(3), "cc") << "byte " << at;
    ASSERT_EQ(ix.duplicateKeys(), 1u) << "byte " << at;
  }
}

// A stop while the table is built: Stopped, and neither the table nor a temporary is left.
TEST(KeyLookup, AStoppedBuildLeavesNothing) {
  struct StopAtOnce final : StopPoll {
    bool takeStop() override { return true; }
  } stop;
  TempDir dir;
  std::string path = dir.write("x.idx", indexBytes(keyed({"a", "b"})));
  index::OpenOptions options;
  options.stop = &stop;
  EntryIndex ix(path, options);
  EXPECT_THROW(ix.find("a"), index::Stopped);
  std::vector<std::string> names;
  DIR* d = opendir(dir.path().c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"x.idx"});
  EXPECT_EQ(EntryIndex(path).find("b"), (Entries{1}));
}

// A sidecar of the first layout (before the table had checksums) still gives its record of
// the source, so that the index keeps its fingerprint check; its table is built anew.
TEST(KeyLookup, ASidecarOfTheFirstLayoutKeepsItsRecordOfTheSource) {
  TempDir dir;
  const std::string bytes = indexBytes(keyed({"a", "b"}));
  std::string path = dir.write("x.idx", bytes);
  dir.write("x", std::string(20, 'z'));
  struct stat st {};
  ::stat(path.c_str(), &st);
  std::string side("ZQRlkp\x01\x00", 8);
  putLe(side, st.st_size, 8);
  putLe(side, static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, 8);
  putLe(side, index::hashBytes(bytes.substr(0, 512)), 8);
  putLe(side, 2, 8);   // entries
  putLe(side, 1, 8);   // a record of the source, no table
  putLe(side, 21, 8);  // the size it had: not the 20 bytes it has now
  putLe(side, 0, 8);
  putLe(side, 0, 8);
  putLe(side, 0, 8);  // no slots
  side += std::string("table\0\0\0", 8);
  const std::string source = dir.file("x");
  putLe(side, source.size(), 8);
  side.resize(128, '\0');
  dir.write("x.idx.lookup", side + source);
  EntryIndex ix(path);
  EXPECT_EQ(ix.find("b"), (Entries{1}));
  try {
    ix.checkSource();
    ADD_FAILURE() << "the recorded size was not used";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), source + " changed after it was indexed: rebuild the index");
  }
}

// A sidecar of the second layout (16-byte slots): its record of the source is kept, written
// again with the table of the current layout.
TEST(KeyLookup, ASidecarOfTheSecondLayoutKeepsItsRecordOfTheSource) {
  TempDir dir;
  const std::string path = dir.write("x.idx", indexBytes(keyed({"a", "b"})));
  const std::string source = dir.write("x", std::string(20, 'z'));
  index::recordSource(path, source, "table");
  std::string side = readFile(index::sidecarPath(path));
  namespace at = index::lookup::at;
  side[6] = 0x02;
  side[at::kSourceSize] = 21;  // the size it had: not the 20 bytes it has now
  unsigned char* header = reinterpret_cast<unsigned char*>(side.data());
  const std::string recorded = side.substr(256);
  index::storeLittleEndian<std::uint64_t>(header + at::kChecksum,
                                          index::lookup::headerChecksum(header, recorded));
  dir.write("x.idx.lookup", side);
  EntryIndex ix(path);
  EXPECT_EQ(ix.find("b"), (Entries{1}));
  EXPECT_EQ(readFile(index::sidecarPath(path)).substr(0, 8), std::string("ZQRlkp\x03\0", 8));
  EntryIndex later(path);  // reads the sidecar written again
  for (EntryIndex* reader : {&ix, &later}) {
    try {
      reader->checkSource();
      ADD_FAILURE() << "the recorded size was not used";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), source + " changed after it was indexed: rebuild the index");
    }
  }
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
    EXPECT_EQ(
        std::string(e.what()),
        path + ": index holds no keys: fetch entries by number (#N), or rebuild it with keys");
  }
}

}  // namespace
}  // namespace seqseek::test
