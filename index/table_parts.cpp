/*
 * Splits the home slots into partitions, then holds, sorts and lays out each partition's records.
 * planFor fixes the sizes that a Router relies on, so it comes first. Each worker adds records to
 * its own Router, and finish must run before take gathers a partition from the routers. sortByHome
 * then orders those records, extentOf works out where they will end, and layOut writes them from a
 * given cursor while passing possible duplicates to Duplicates.
 */
#include "index/table_parts.hpp"

#include <bit>
#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "hts/worker_threads.hpp"
#include "index/sidecar_layout.hpp"

namespace seqseek::index::table {

using namespace lookup;

namespace {

// Partitions of the home range: as many as kPartitions, each of 2^16 to 2^21 slots (0.5 to
// 16 MiB of them), so that the sort of one stays in a processor's cache.
constexpr unsigned kMinPartitionShift = 16;
constexpr unsigned kMaxPartitionShift = 21;
constexpr std::uint64_t kPartitions = 512;
constexpr std::uint64_t kMinSpillBuffer = 4096;

}  // namespace

Plan planFor(std::uint64_t count, bool spillAllowed, const TableLimits& limits) {
  Plan p;
  p.limits = limits;
  p.count = count;
  p.homeSlots = homeSlotsFor(count);
  const std::uint64_t want = (p.homeSlots + kPartitions - 1) / kPartitions;
  // The bit width of want - 1 rounds up to a power of two. With 100,000,000 home slots, want is
  // 195,313 and the shift 18, which makes 382 partitions of 262,144 slots. Above the upper clamp
  // the partitions stop growing and their number passes kPartitions instead.
  p.partitionShift = limits.partitionShift
                         ? limits.partitionShift
                         : std::clamp(static_cast<unsigned>(std::bit_width(want - 1)),
                                      kMinPartitionShift, kMaxPartitionShift);
  p.partitionSlots = std::uint64_t{1} << p.partitionShift;
  p.partitions = (p.homeSlots + p.partitionSlots - 1) / p.partitionSlots;
  p.workers = limits.workers ? limits.workers : hts::workerThreads();
  // A record takes 12 bytes, so by default spilling starts at 1,398,102 entries.
  p.spill = spillAllowed && count * sizeof(Record) > limits.inMemoryBytes;
  if (p.spill) {
    // Fewer workers rather than buffers too small to write well.
    auto per = [&p] {
      // Every worker has a buffer for every partition. With 8 MiB, 382 partitions and 8 workers
      // this gives 2744 bytes; the loop drops to 5 workers, where it gives 4391, or 365 records a
      // buffer.
      return p.limits.spillBufferBytes / (p.partitions * std::uint64_t(p.workers));
    };
    while (p.workers > 1 && per() < kMinSpillBuffer) --p.workers;
    // With a single worker left the minimum still holds, even if the buffers then exceed their
    // budget together.
    p.bufferRecords = std::max(per(), kMinSpillBuffer) / sizeof(Record);
  }
  return p;
}

std::size_t countLines(const char* p, std::size_t n) {
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full, kNewlines = 0x0A0A0A0A0A0A0A0Aull;
  std::size_t lines = 0, k = 0;
  for (; k + 8 <= n; k += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + k, 8);
    const std::uint64_t x = w ^ kNewlines;  // a zero byte where there was a newline
    // Adding 0x7F to the low seven bits sets a byte's top bit unless they are all zero, and no sum
    // exceeds 0xFE, so nothing carries into the next byte. Or-ing x covers bytes with only the top
    // bit set.
    const std::uint64_t zero = ~(((x & kLow) + kLow) | x | kLow) >> 7;  // 1 in each such byte
    // The multiplication adds the eight bytes into the top one; the sum is at most 8 and cannot
    // overflow it.
    lines += static_cast<std::size_t>((zero * 0x0101010101010101ull) >> 56);
  }
  for (; k < n; ++k) lines += p[k] == '\n';
  return lines;
}

std::uint64_t Spill::append(const Record* records, std::size_t n) {
  const std::uint64_t bytes = n * sizeof(Record);
  const std::uint64_t at = end_;
  if (!writeAllAt(fd_.get(), at, records, bytes)) {
    // Saved first, since building the message may change errno.
    const int code = errno;
    throw SpillFailed(*indexPath_ + ": cannot write the spill file of its key lookup table: " +
                          std::strerror(code),
                      code);
  }
  // Moves only after a full write, so a failed append leaves the recorded end where it was.
  end_ += bytes;
  return at;
}

void Spill::read(std::uint64_t at, Record* records, std::size_t n) const {
  const std::uint64_t bytes = n * sizeof(Record);
  if (readFullAt(fd_.get(), at, records, bytes) != static_cast<ssize_t>(bytes))
    throw SpillFailed(*indexPath_ + ": cannot read back the spill file of its key lookup table",
                      errno ? errno : EIO);
}

Router::Router(const Plan& plan, std::optional<Spill>& spill)
    : plan_(&plan), spill_(spill ? &*spill : nullptr), parts_(plan.partitions) {
  if (spill_) {
    // One allocation for all partitions: the buffer of partition q starts at q * bufferRecords, as
    // add and flush compute it.
    buffers_.resize(plan.partitions * plan.bufferRecords);
    fill_.assign(plan.partitions, 0);
    chunks_.resize(plan.partitions);
    return;
  }
  // An even share per partition and router, with some slack so that uneven hashing seldom forces a
  // vector to grow.
  const std::uint64_t expected =
      plan.count / (plan.partitions * static_cast<std::uint64_t>(plan.workers)) + 16;
  for (std::vector<Record>& part : parts_) part.reserve(expected + expected / 8);
}

void Router::finish() {
  if (!spill_) return;
  // Partly filled buffers are known to no chunk yet, so take would miss their records. No add may
  // follow, as the buffers are freed below.
  for (std::uint64_t q = 0; q < plan_->partitions; ++q) flush(q);
  std::vector<Record>().swap(buffers_);
}

void Router::take(std::uint64_t q, std::vector<Record>& out) {
  if (!spill_) {
    out.insert(out.end(), parts_[q].begin(), parts_[q].end());
    std::vector<Record>().swap(parts_[q]);
    return;
  }
  // Chunks are read in the order they were written, which keeps the router's records in entry
  // order.
  for (const auto& [at, n] : chunks_[q]) {
    const std::size_t old = out.size();
    out.resize(old + n);
    spill_->read(at, out.data() + old, n);
  }
}

void Router::flush(std::uint64_t q) {
  if (fill_[q] == 0) return;
  const std::uint64_t at = spill_->append(&buffers_[q * plan_->bufferRecords], fill_[q]);
  chunks_[q].push_back({at, fill_[q]});
  fill_[q] = 0;
}

void sortByHome(std::vector<Record>& in, std::vector<Record>& out, std::vector<std::uint32_t>& hist,
                std::uint64_t slots) {
  const std::size_t n = in.size();
  out.resize(n);
  // A counting sort, worth its histogram unless records far outnumber slots. Homes 2, 0, 2 in 3
  // slots give sums 0, 1, 1, 3: home 0 starts at position 0 and home 2 at position 1. Each
  // placement advances its home's start, so equal homes keep their input order.
  if (n <= 4 * slots) {
    hist.assign(slots + 1, 0);
    for (const Record& r : in) ++hist[homeIn(r) + 1];
    for (std::uint64_t s = 1; s <= slots; ++s) hist[s] += hist[s - 1];
    for (const Record& r : in) out[hist[homeIn(r)]++] = r;
  } else {  // most keys homed here (a few keys of many entries): sorted in place
    std::sort(in.begin(), in.end(), [](const Record& a, const Record& b) {
      return homeIn(a) != homeIn(b) ? homeIn(a) < homeIn(b) : a.entry < b.entry;
    });
    out.swap(in);
  }
  // The records of a home come in runs, one a router, each in entry order: mostly one or two.
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && homeIn(out[j]) == homeIn(out[i])) ++j;
    // Short groups use an insertion sort, which costs little when the runs are already in order.
    if (j - i > 16) {
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(i),
                out.begin() + static_cast<std::ptrdiff_t>(j),
                [](const Record& a, const Record& b) { return a.entry < b.entry; });
    } else {
      for (std::size_t k = i + 1; k < j; ++k)
        for (std::size_t m = k; m > i && out[m - 1].entry > out[m].entry; --m)
          std::swap(out[m - 1], out[m]);
    }
    i = j;
  }
  in.clear();
}

Extent extentOf(const std::vector<Record>& sorted, std::uint64_t base) {
  Extent e;
  e.size = sorted.size();
  // Record k lies at its home or later, and the e.size - k records from it on need a slot each.
  // With base 100 and homes 0, 0, 5 the reach is 106: from cursor 100 the last record lands on
  // 105, while from cursor 104 the size decides and 107 is free next.
  for (std::size_t k = 0; k < sorted.size(); ++k)
    e.reach = std::max(e.reach, base + homeIn(sorted[k]) + (e.size - k));
  return e;
}

void layOut(const std::vector<Record>& sorted, std::uint64_t base, std::uint64_t cursor,
            unsigned char* blocks, std::uint64_t firstBlock, Duplicates& dups) {
  const std::size_t n = sorted.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && homeIn(sorted[j]) == homeIn(sorted[i])) ++j;
    const std::uint64_t home = base + homeIn(sorted[i]);
    for (std::size_t k = i; k < j; ++k) {
      const Record& r = sorted[k];
      // Positions never wrap, so displaced records can run past the partition's last home slot;
      // `blocks` must cover them too, and firstBlock must not lie after the first position's
      // block.
      const std::uint64_t pos = std::max(cursor, home);
      putSlot(blocks + (pos / kSlotsPerBlock - firstBlock) * kBlock, pos % kSlotsPerBlock,
              {r.entry + 1, r.tag});
      cursor = pos + 1;
      if (r.home & kSameAsBefore) dups.markedBefore();
    }
    if (j - i > 1) dups.ask(sorted.data() + i, j - i);
    i = j;
  }
  dups.answer();
}

// Entries of one home with equal tags may share a key: those not already known to be
// duplicates of the entry before them are asked about.
void Duplicates::ask(const Record* group, std::size_t n) {
  // Equal keys have equal tags, so this common pair needs no reading.
  if (n == 2 && group[0].tag != group[1].tag) return;
  byTag_.assign(group, group + n);
  std::sort(byTag_.begin(), byTag_.end(), [](const Record& a, const Record& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.entry < b.entry;
  });
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && byTag_[j].tag == byTag_[i].tag) ++j;
    const auto open = std::count_if(byTag_.begin() + static_cast<std::ptrdiff_t>(i),
                                    byTag_.begin() + static_cast<std::ptrdiff_t>(j),
                                    [](const Record& r) { return !(r.home & kSameAsBefore); });
    // A lone unmarked entry has nothing to be compared with; marked ones are already counted by
    // layOut.
    if (open > 1) {
      const auto run = static_cast<std::uint32_t>(runs_.size());
      runs_.emplace_back();
      for (std::size_t k = i; k < j; ++k)
        if (!(byTag_[k].home & kSameAsBefore)) questions_.push_back({byTag_[k].entry, run});
    }
    i = j;
  }
}

// In entry order, so that the key list is read forward; the first of a run's keys met is the
// one the later equal keys repeat.
void Duplicates::answer() {
  std::sort(questions_.begin(), questions_.end(),
            [](const Question& a, const Question& b) { return a.entry < b.entry; });
  for (const Question& q : questions_) {
    const std::string_view text = texts_.line(q.entry);
    std::vector<std::string>& met = runs_[q.run];
    // For entries 4, 9 and 12 with texts a, b and a, the first two are stored and the third counts
    // as one duplicate.
    if (std::find(met.begin(), met.end(), text) != met.end())
      ++count_;
    else
      met.emplace_back(text);
  }
  // Run numbers are indexes into runs_, so both lists are emptied together.
  questions_.clear();
  runs_.clear();
}

}  // namespace seqseek::index::table
