// The sort's records in memory: reading and checking stored records, the arena that holds a
// block of them, and the block's sort into runs.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <thread>

#include "alignport/hts/sort_parts.hpp"

namespace seqseek::hts::sorting {
namespace {

constexpr std::uint16_t kReverse = 0x10;
constexpr std::size_t kHugePage = std::size_t{1} << 21;

}  // namespace

std::uint64_t sortKey(const char* record) {
  const char* r = record + 4;
  auto tid = static_cast<std::uint32_t>(le32(r + record::kTid));
  std::int64_t pos = static_cast<std::int32_t>(le32(r + record::kPos));
  std::int64_t p1 = pos + 1;
  // Positions below -1 are invalid; like every other out-of-range value they sort last.
  auto p = static_cast<std::uint64_t>(p1 < 0 || p1 > 0x7fffffff ? 0x7fffffff : p1);
  std::uint64_t rev = (le16(r + record::kFlag) & kReverse) ? 1 : 0;
  return std::uint64_t{tid} << 32 | p << 1 | rev;
}

bool readLength(BgzfReader& in, std::uint32_t& blockSize) {
  char word[4];
  const std::size_t n = in.read(word, sizeof word);
  if (n == 0 && !in.failed()) return false;
  if (n != sizeof word) fail(SortResult::kReadFailed);
  blockSize = le32(word);
  if (!validBlockSize(blockSize)) fail(SortResult::kReadFailed);
  return true;
}

void readBody(BgzfReader& in, char* record, std::uint32_t blockSize, std::int32_t nTargets) {
  std::memcpy(record, &blockSize, 4);  // host order is the file's: both little-endian below
  if (in.read(record + 4, blockSize) != blockSize) fail(SortResult::kReadFailed);
  if (!wellFormedRecord(record + 4, blockSize, nTargets)) fail(SortResult::kReadFailed);
}
static_assert(std::endian::native == std::endian::little, "records are copied as stored");

char* Arena::allocate(std::size_t n, std::uint64_t& location) {
  if (chunks_.empty() || used_ + n > chunks_[current_].size) {
    if (!chunks_.empty()) ++current_;
    used_ = 0;
    if (current_ == chunks_.size()) chunks_.emplace_back();
    Chunk& c = chunks_[current_];
    if (c.size < n) {
      // Whole huge pages, asked for as such: the first touch of a block's memory then faults a
      // page in per 2 MiB instead of per 4 KiB. Left uninitialised: every byte is a record's
      // before it is read.
      const std::size_t size = (std::max(n, chunkSize_) + kHugePage - 1) / kHugePage * kHugePage;
      c = Chunk{
          std::unique_ptr<char, Free>(static_cast<char*>(std::aligned_alloc(kHugePage, size))),
          size};
      if (!c.data) throw std::bad_alloc();
      (void)::madvise(c.data.get(), size, MADV_HUGEPAGE);
    }
  }
  location = std::uint64_t{current_} << 32 | used_;
  char* p = chunks_[current_].data.get() + used_;
  used_ += n;
  return p;
}

bool MemoryRun::next(Head& h) {
  if (it_ == end_) return false;
  // Records are visited in sorted order, far apart in memory: fetch ahead the one to come.
  constexpr std::ptrdiff_t kAhead = 8;
  if (end_ - it_ > kAhead) __builtin_prefetch(arena_.at(it_[kAhead].location));
  const char* r = arena_.at(it_->location);
  h = Head{it_->key, block_, it_->location, r, 4 + le32(r)};
  ++it_;
  return true;
}

std::vector<std::pair<std::size_t, std::size_t>> sortBlock(std::vector<Entry>& entries,
                                                           int threads) {
  constexpr std::size_t kMinPerThread = 1 << 15;
  const std::size_t n = entries.size();
  std::size_t parts = threads > 1 ? std::min<std::size_t>(threads, n / kMinPerThread) : 1;
  if (parts < 1) parts = 1;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < parts; ++i) ranges.emplace_back(n * i / parts, n * (i + 1) / parts);
  auto sortRange = [&entries](std::pair<std::size_t, std::size_t> r) {
    std::sort(entries.begin() + r.first, entries.begin() + r.second);
  };
  {
    std::vector<std::jthread> workers;  // joined on every way out of this scope
    for (std::size_t i = 1; i < parts; ++i) workers.emplace_back(sortRange, ranges[i]);
    sortRange(ranges[0]);
  }
  return ranges;
}

}  // namespace seqseek::hts::sorting
