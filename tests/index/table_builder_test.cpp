// The key table's build: the same bytes however the build is cut up (pieces of the key list,
// partitions, spill files, waves, workers), duplicates counted exactly (next to each other,
// far apart, a key of thousands of entries, a key running past the end of the home range), and
// a stop at any point leaving no descriptor open.
#include "index/table_builder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "index/format.hpp"
#include "index/hash.hpp"
#include "index/read_file.hpp"
#include "index/sidecar_layout.hpp"
#include "tests/index/index_files.hpp"
#include "tests/support/call.hpp"
#include "tests/support/temp_dir.hpp"

namespace seqseek::test {
namespace {

using index::TableLimits;

class Image final : public index::TableOutput {
 public:
  void write(std::uint64_t pos, const unsigned char* bytes, std::size_t n) override {
    std::lock_guard lock(mutex_);
    if (pos + n > bytes_.size()) bytes_.resize(pos + n, 0);
    std::memcpy(bytes_.data() + pos, bytes, n);
  }
  bool read(std::uint64_t pos, unsigned char* bytes, std::size_t n) override {
    std::lock_guard lock(mutex_);
    if (pos + n > bytes_.size()) return false;
    std::memcpy(bytes, bytes_.data() + pos, n);
    return true;
  }
  bool failed() const override { return false; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
  std::mutex mutex_;
};

// A key list written as an index file, open for the build.
struct KeyFile {
  KeyFile(const TempDir& dir, const std::vector<std::string>& keys) {
    IndexSpec s;
    s.count = static_cast<std::uint32_t>(keys.size());
    s.keyLines = keys;
    for (std::size_t i = 0; i <= keys.size(); ++i) s.table.push_back(i * 10);
    path = dir.write("keys.idx", indexBytes(s));
    file = index::ReadFile(path, "cannot open");
    std::size_t listBytes = 0;
    for (const std::string& k : keys) listBytes += k.size() + 1;
    end = index::kHeaderSize + listBytes;
    count = keys.size();
  }
  index::KeyList list() const { return {path, file, end}; }
  std::string path;
  index::ReadFile file;
  std::uint64_t end = 0;
  std::uint64_t count = 0;
};

struct Built {
  index::TableShape shape;
  std::vector<unsigned char> bytes;
};

Built build(const KeyFile& file, const TableLimits& limits, bool spill = true,
            StopPoll* stop = nullptr) {
  Image image;
  const index::KeyList keys = file.list();
  Built b;
  b.shape = index::buildTable(keys, file.count, 0, index::lookup::markBlocks(file.count) * 1024,
                              image, spill ? file.path : std::string(), stop, limits);
  b.bytes = image.bytes();
  return b;
}

std::uint64_t duplicatesOf(const std::vector<std::string>& keys) {
  std::unordered_set<std::string> seen;
  std::uint64_t n = 0;
  for (const std::string& k : keys) n += !seen.insert(k).second;
  return n;
}

// Unique keys, entries next to each other with one key (as the two reads of a pair), keys met
// again far apart, empty keys, a long key, and a key of thousands of entries whose home is at the
// very end of the home range, so that its entries run past it.
std::vector<std::string> mixedKeys() {
  std::mt19937_64 rng(17);
  std::vector<std::string> keys;
  const std::size_t n = 40000;
  const std::uint64_t homes = index::lookup::homeSlotsFor(n);
  std::string hot;
  for (int k = 0; hot.empty(); ++k) {
    const std::string candidate = "hot" + std::to_string(k);
    if (index::lookup::homeOf(index::hashBytes(candidate), homes) + 4 >= homes) hot = candidate;
  }
  while (keys.size() < n) {
    const std::uint64_t pick = rng() % 100;
    if (pick < 8) {
      keys.push_back(hot);
    } else if (pick < 20 && !keys.empty()) {
      keys.push_back(keys.back());
    } else if (pick < 28 && !keys.empty()) {
      keys.push_back(keys[rng() % keys.size()]);
    } else if (pick < 29) {
      keys.push_back("");
    } else if (pick < 30) {
      keys.push_back(std::string(3000, 'L') + std::to_string(rng() % 4));
    } else {
      keys.push_back("read" + std::to_string(rng()));
    }
  }
  return keys;
}

TEST(TableBuilder, TheTableIsTheSameHoweverTheBuildIsCutUp) {
  TempDir dir;
  const std::vector<std::string> keys = mixedKeys();
  const KeyFile file(dir, keys);
  TableLimits whole;
  whole.inMemoryBytes = UINT64_MAX;
  whole.workers = 1;
  const Built expected = build(file, whole);
  EXPECT_EQ(expected.shape.duplicates, duplicatesOf(keys));
  EXPECT_GT(expected.shape.slotBlocks * index::lookup::kSlotsPerBlock, expected.shape.homeSlots)
      << "the last key's entries run past the home range";

  struct Case {
    const char* name;
    TableLimits limits;
    bool spill;
  };
  auto limits = [](std::size_t piece, unsigned shift, std::uint64_t inMemory, std::uint64_t wave,
                   int workers) {
    TableLimits l;
    l.pieceBytes = piece;
    l.partitionShift = shift;
    l.inMemoryBytes = inMemory;
    l.spillBufferBytes = 1 << 20;
    l.waveBytes = wave;
    l.workers = workers;
    return l;
  };
  const Case cases[] = {
      {"the build's own cut", TableLimits{}, true},
      {"pieces of 64 bytes, lines longer than a piece", limits(64, 0, UINT64_MAX, 24 << 20, 3),
       true},
      {"partitions of 128 slots, spilled, one a wave", limits(4096, 7, 0, 1, 4), true},
      {"partitions of 1024 slots, spilled, eight workers", limits(1 << 16, 10, 0, 1 << 16, 8),
       true},
      {"no spill allowed", limits(1 << 16, 9, 0, 1 << 20, 2), false},
  };
  for (const Case& c : cases) {
    const Built got = build(file, c.limits, c.spill);
    EXPECT_EQ(got.shape.homeSlots, expected.shape.homeSlots) << c.name;
    EXPECT_EQ(got.shape.slotBlocks, expected.shape.slotBlocks) << c.name;
    EXPECT_EQ(got.shape.duplicates, expected.shape.duplicates) << c.name;
    EXPECT_TRUE(got.bytes == expected.bytes) << c.name;
  }
}

// A key that a partition of its own cannot hold, and a key list of that key alone.
TEST(TableBuilder, AKeyOfMostEntriesIsCountedAndLaidOutInEntryOrder) {
  TempDir dir;
  for (std::size_t others : {0, 3}) {
    std::vector<std::string> keys(20000, "chr1");
    for (std::size_t k = 0; k < others; ++k) keys[k * 997] = "chr" + std::to_string(k + 2);
    const KeyFile file(dir, keys);
    TableLimits small;
    small.partitionShift = 8;
    small.inMemoryBytes = 0;
    const Built b = build(file, small);
    EXPECT_EQ(b.shape.duplicates, keys.size() - 1 - others) << others;
    // The entries of chr1 follow each other from its home, in entry order.
    std::vector<std::uint32_t> order;
    const std::uint64_t slotsPos = index::lookup::markBlocks(keys.size()) * 1024;
    const std::uint32_t tag = index::lookup::tagOf(index::hashBytes("chr1"));
    for (std::uint64_t s = 0; s < b.shape.slotBlocks * index::lookup::kSlotsPerBlock; ++s) {
      const unsigned char* block =
          b.bytes.data() + slotsPos + s / index::lookup::kSlotsPerBlock * 1024;
      const index::lookup::Slot slot =
          index::lookup::slotAt(block, s % index::lookup::kSlotsPerBlock);
      if (slot.entryPlusOne != 0 && slot.tag == tag) order.push_back(slot.entryPlusOne - 1);
    }
    ASSERT_EQ(order.size(), keys.size() - others);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
}

TEST(TableBuilder, AStopAtAnyPointEndsTheBuildWithNoDescriptorLeftOpen) {
  TempDir dir;
  const KeyFile file(dir, mixedKeys());
  TableLimits small;
  small.pieceBytes = 16 << 10;
  small.partitionShift = 9;
  small.inMemoryBytes = 0;
  small.waveBytes = 1;
  small.workers = 4;
  struct StopAt final : StopPoll {
    explicit StopAt(int at) : at(at) {}
    bool takeStop() override { return ++polls >= at; }
    int at;
    int polls = 0;
  };
  StopAt never(1 << 30);
  build(file, small, true, &never);
  ASSERT_GT(never.polls, 20);
  for (int at : {1, 2, never.polls / 2, never.polls}) {
    const std::vector<int> before = openDescriptors();
    StopAt stop(at);
    EXPECT_THROW(build(file, small, true, &stop), index::Stopped) << at;
    EXPECT_EQ(openDescriptors(), before) << at;
  }
}

}  // namespace
}  // namespace seqseek::test
