// The pieces the key table's build is made of (table_builder.cpp puts them together): how the
// build is cut up, the records a key is routed as, where they wait, their sort by home slot, and
// the count of duplicated keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.hpp"
#include "index/key_lines.hpp"
#include "index/table_builder.hpp"

namespace seqseek::index::table {

struct Record {
  std::uint32_t home;  // home slot minus the partition's first, with kSameAsBefore
  std::uint32_t entry;
  std::uint32_t tag;
};
static_assert(sizeof(Record) == 12);
// The key is that of the entry before: the entry is a duplicate, known without a read.
inline constexpr std::uint32_t kSameAsBefore = 1u << 31;
inline constexpr std::uint32_t kHomeMask = kSameAsBefore - 1;
inline std::uint32_t homeIn(const Record& r) { return r.home & kHomeMask; }

// How the build is cut up, from the number of entries and the workers at hand.
struct Plan {
  std::uint64_t count = 0;
  std::uint64_t homeSlots = 0;
  unsigned partitionShift = 0;  // a partition holds 2^partitionShift home slots
  std::uint64_t partitionSlots = 0;
  std::uint64_t partitions = 0;
  bool spill = false;             // records of later partitions wait in spill files
  std::size_t bufferRecords = 0;  // of each partition's spill buffer, per worker
  int workers = 1;
  TableLimits limits;
};
Plan planFor(std::uint64_t count, bool spillAllowed, const TableLimits& limits);

// The number of newlines in n bytes.
std::size_t countLines(const char* p, std::size_t n);

// An unlinked file that one worker's records wait in: a file each, so that the workers' writes
// do not queue for one file's lock. Raises SpillFailed.
class Spill {
 public:
  Spill(UniqueFd fd, const std::string& indexPath) : fd_(std::move(fd)), indexPath_(&indexPath) {}
  // Writes n records; returns where they went.
  std::uint64_t append(const Record* records, std::size_t n);
  void read(std::uint64_t at, Record* records, std::size_t n) const;

 private:
  UniqueFd fd_;
  const std::string* indexPath_;
  std::uint64_t end_ = 0;
};

// One worker's records, by partition: in memory, or in its spill file behind a buffer each.
// Each worker routes the lines of its share of every piece, so its records come in entry order.
class Router {
 public:
  Router(const Plan& plan, std::optional<Spill>& spill);
  void add(std::uint64_t q, const Record& r) {
    if (!spill_) return parts_[q].push_back(r);
    std::size_t& n = fill_[q];
    buffers_[q * plan_->bufferRecords + n] = r;
    if (++n == plan_->bufferRecords) flush(q);
  }
  // Writes what the buffers hold and lets them go.
  void finish();
  // Appends the records of partition q to `out`, and forgets them.
  void take(std::uint64_t q, std::vector<Record>& out);

 private:
  void flush(std::uint64_t q);

  const Plan* plan_;
  Spill* spill_;
  std::vector<std::vector<Record>> parts_;
  std::vector<Record> buffers_;
  std::vector<std::size_t> fill_;
  std::vector<std::vector<std::pair<std::uint64_t, std::size_t>>> chunks_;
};

// Sorts a partition's records by home slot, the records of one home in entry order. `in` holds
// the routers' records one router after the other; it is left empty.
void sortByHome(std::vector<Record>& in, std::vector<Record>& out, std::vector<std::uint32_t>& hist,
                std::uint64_t slots);

// What laying out a partition's sorted records needs to know of it beforehand: laid from the
// first free slot c on, each at its home or the first free slot after, they leave the first
// free slot at max(c + size, reach).
struct Extent {
  std::uint64_t size = 0;
  std::uint64_t reach = 0;
};
// `base` is the partition's first home slot.
Extent extentOf(const std::vector<Record>& sorted, std::uint64_t base);
inline std::uint64_t freeAfter(const Extent& e, std::uint64_t cursor) {
  return std::max(cursor + e.size, e.reach);
}

class Duplicates;

// Lays out the sorted records of the partition whose first home slot is `base` from the first
// free slot `cursor` on, into slot blocks from block `firstBlock` on at `blocks`, telling `dups`
// of each home's records.
void layOut(const std::vector<Record>& sorted, std::uint64_t base, std::uint64_t cursor,
            unsigned char* blocks, std::uint64_t firstBlock, Duplicates& dups);

// Counts the entries whose key an earlier entry has, among entries of one home (those with the
// kSameAsBefore mark at once, the others by their tag, then their text, read in entry order
// through `texts`). One a worker.
class Duplicates {
 public:
  explicit Duplicates(KeyLines texts) : texts_(std::move(texts)) {}
  // The records of one home, more than one.
  void ask(const Record* group, std::size_t n);
  // Reads what was asked since the last call and counts.
  void answer();
  void markedBefore() { ++count_; }
  std::uint64_t count() const { return count_; }

 private:
  struct Question {
    std::uint32_t entry;
    std::uint32_t run;  // entries of one home and tag
  };
  KeyLines texts_;
  std::uint64_t count_ = 0;
  std::vector<Record> byTag_;
  std::vector<Question> questions_;
  std::vector<std::vector<std::string>> runs_;  // each run's distinct keys met so far
};

}  // namespace seqseek::index::table
