#include "index/table_builder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/fd_io.hpp"
#include "common/pending_file.hpp"
#include "index/hash.hpp"
#include "index/key_lines.hpp"
#include "index/sidecar_layout.hpp"
#include "index/table_parts.hpp"
#include "index/worker_group.hpp"

namespace seqseek::index {
namespace {

using namespace lookup;
using namespace table;

constexpr std::size_t kTextWindow = 16 << 10;  // key list read at a time for a key's text

// The partitions of one wave: sorted by a worker each, then laid out into the wave's blocks.
struct Wave {
  std::vector<std::vector<Record>> sorted;
  std::vector<Extent> extents;
  std::vector<std::uint64_t> starts;  // the first free slot when each is laid out
  std::vector<unsigned char> blocks;
  std::uint64_t firstBlock = 0;
  std::uint64_t endBlock = 0;
};

// What one worker keeps between the partitions it sorts and lays out.
struct Share {
  std::vector<Record> input;
  std::vector<std::uint32_t> hist;
  std::optional<Duplicates> dups;
  std::uint64_t markBlock = UINT64_MAX;  // the mark block read last, for its key texts
  unsigned char markBytes[kBlock] = {};
};

class Builder {
 public:
  Builder(const KeyList& keys, const Plan& plan, std::uint64_t marksPos, std::uint64_t slotsPos,
          TableOutput& out, const std::string& spillBeside, StopPoll* stop)
      : keys_(keys),
        plan_(plan),
        marksPos_(marksPos),
        slotsPos_(slotsPos),
        out_(out),
        stop_(stop),
        group_(plan.workers) {
    spills_.resize(static_cast<std::size_t>(group_.size()));
    for (std::size_t k = 0; plan_.spill && k < spills_.size(); ++k) {
      UniqueFd fd = createUnlinked(spillBeside);
      if (!fd) {  // no room for spill files: every record waits in memory
        plan_.spill = false;
        for (std::optional<Spill>& made : spills_) made.reset();
        break;
      }
      spills_[k].emplace(std::move(fd), keys.path);
    }
    routers_.reserve(spills_.size());
    for (std::optional<Spill>& spill : spills_) routers_.emplace_back(plan_, spill);
  }

  TableShape run() {
    scan();
    if (lines_ != plan_.count || unterminated_) {
      throw Error(keys_.path + ": index is damaged: its key list holds " + std::to_string(lines_) +
                  " lines for " + std::to_string(plan_.count) + " entries");
    }
    if (out_.failed()) return {};
    place();
    return shape_;
  }

 private:
  void poll() {
    if (stop_ && stop_->takeStop())
      throw Stopped(keys_.path + ": stopped while its key lookup table was built");
  }

  void scan();
  // Reads the key list at pos into buffer from `from` on, as much as fits; returns how much.
  std::size_t readInto(std::vector<char>& buffer, std::uint64_t pos, std::size_t from);
  // Cuts the whole lines of a piece into shares, counts them (on the workers) and sets where each
  // share starts and the marks it will take; returns the lines of the piece.
  std::uint64_t countShares(const char* piece, std::size_t complete, std::uint64_t entry);
  void routeShare(int k, const char* piece, std::uint64_t at);
  void writeMarks();
  void place();
  void sortPartition(std::uint64_t q, Wave& wave, std::size_t k);
  void writeBlocks(Wave& wave, std::uint64_t end);
  std::uint64_t markAt(Share& share, std::uint64_t k);

  const KeyList& keys_;
  Plan plan_;
  std::uint64_t marksPos_;
  std::uint64_t slotsPos_;
  TableOutput& out_;
  StopPoll* stop_;
  std::vector<std::optional<Spill>> spills_;  // one a worker, when records wait in files
  std::vector<Router> routers_;
  std::uint64_t lines_ = 0;
  bool unterminated_ = false;
  TableShape shape_;

  // The piece being routed: where its shares begin, their first entries, and the key before it.
  std::vector<std::size_t> bounds_;
  std::vector<std::uint64_t> bases_;
  std::string before_;
  bool haveBefore_ = false;
  std::uint64_t firstMark_ = 0;         // of the piece
  std::vector<std::uint64_t> marks_;    // of the piece
  std::uint64_t nextMark_ = 0;          // the next to be stored in markOut_
  unsigned char markOut_[kBlock] = {};  // the mark block being filled

  std::vector<Share> shares_;
  WorkerGroup group_;  // last, so that it stops before what its jobs use goes
};

std::size_t Builder::readInto(std::vector<char>& buffer, std::uint64_t pos, std::size_t from) {
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - from, keys_.end - pos));
  const ssize_t got = n ? keys_.file.readAt(pos, buffer.data() + from, n) : 0;
  if (got < 0) throw Error(keys_.path + ": cannot read: " + std::strerror(errno));
  if (static_cast<std::size_t>(got) != n)
    throw Error(keys_.path + ": the index shrank while it was read");
  return n;
}

std::uint64_t Builder::countShares(const char* piece, std::size_t complete, std::uint64_t entry) {
  // Shares of whole lines, about equal.
  const int shares = group_.size();
  bounds_.assign(static_cast<std::size_t>(shares) + 1, complete);
  bounds_[0] = 0;
  for (int k = 1; k < shares; ++k) {
    std::size_t b = std::max(bounds_[k - 1], complete * k / shares);
    const void* end = b < complete ? std::memchr(piece + b, '\n', complete - b) : nullptr;
    bounds_[k] =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - piece) + 1 : complete;
  }
  std::vector<std::size_t> counts(static_cast<std::size_t>(shares));
  group_.start(
      [&](int k) { counts[k] = countLines(piece + bounds_[k], bounds_[k + 1] - bounds_[k]); });
  group_.wait();
  bases_.assign(static_cast<std::size_t>(shares) + 1, entry);
  for (int k = 0; k < shares; ++k) bases_[k + 1] = bases_[k] + counts[k];
  const std::uint64_t lines = bases_[shares] - entry;
  const std::uint64_t kept = std::min(entry + lines, plan_.count);
  firstMark_ = (entry + kKeyStride - 1) / kKeyStride;
  const std::uint64_t endMark = (std::max(kept, entry) + kKeyStride - 1) / kKeyStride;
  marks_.assign(endMark > firstMark_ ? endMark - firstMark_ : 0, 0);
  return lines;
}

void Builder::scan() {
  const std::size_t pieceBytes = plan_.limits.pieceBytes;
  std::vector<char> buffers[2] = {std::vector<char>(pieceBytes), std::vector<char>(pieceBytes)};
  int cur = 0;
  std::uint64_t at = kHeaderSize;  // the key list position of buffers[cur][0]
  std::size_t have = readInto(buffers[0], at, 0);
  std::uint64_t entry = 0;  // the first entry of the piece
  while (true) {
    poll();
    std::vector<char>& buffer = buffers[cur];
    const bool last = at + have == keys_.end;
    const void* nl = have ? ::memrchr(buffer.data(), '\n', have) : nullptr;
    const std::size_t complete =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data()) + 1 : 0;
    if (complete == 0 && !last) {  // a line longer than the buffer
      buffer.resize(buffer.size() * 2);
      have += readInto(buffer, at + have, have);
      continue;
    }
    const char* piece = buffer.data();
    const std::uint64_t lines = countShares(piece, complete, entry);
    group_.start([&, at](int k) { routeShare(k, piece, at); });
    // The next piece is read meanwhile: it starts with the line this one left unfinished.
    std::vector<char>& next = buffers[1 - cur];
    const std::size_t tail = have - complete;
    if (next.size() < std::max(pieceBytes, 2 * tail)) next.resize(std::max(pieceBytes, 2 * tail));
    std::memcpy(next.data(), buffer.data() + complete, tail);
    const std::uint64_t nextAt = at + complete;
    std::size_t nextHave = tail;
    std::exception_ptr failed;
    try {
      if (!last) nextHave += readInto(next, nextAt + tail, tail);
    } catch (...) {
      failed = std::current_exception();
    }
    group_.wait();
    if (failed) std::rethrow_exception(failed);
    writeMarks();
    if (lines > 0) {
      const void* prev = complete > 1 ? ::memrchr(buffer.data(), '\n', complete - 1) : nullptr;
      const std::size_t from =
          prev ? static_cast<std::size_t>(static_cast<const char*>(prev) - buffer.data()) + 1 : 0;
      before_.assign(buffer.data() + from, complete - 1 - from);
      haveBefore_ = true;
    }
    entry += lines;
    lines_ += lines;
    if (last) {
      if (tail > 0) {
        unterminated_ = true;
        ++lines_;
      }
      break;
    }
    cur = 1 - cur;
    at = nextAt;
    have = nextHave;
  }
  for (Router& r : routers_) r.finish();
  if (nextMark_ % kMarksPerBlock != 0) {
    const std::uint64_t block = nextMark_ / kMarksPerBlock;
    sealBlock(markOut_, marksPos_ + block * kBlock);
    out_.write(marksPos_ + block * kBlock, markOut_, kBlock);
  }
}

void Builder::routeShare(int k, const char* piece, std::uint64_t at) {
  const char* p = piece + bounds_[k];
  const char* end = piece + bounds_[k + 1];
  if (p == end) return;
  std::string_view prev = before_;
  bool havePrev = haveBefore_;
  if (bounds_[k] > 0) {  // the line before the share ends at its first byte
    const char* nl = piece + bounds_[k] - 1;
    const void* start = ::memrchr(piece, '\n', static_cast<std::size_t>(nl - piece));
    const char* from = start ? static_cast<const char*>(start) + 1 : piece;
    prev = {from, static_cast<std::size_t>(nl - from)};
    havePrev = true;
  }
  Router& router = routers_[static_cast<std::size_t>(k)];
  const std::uint64_t slots = plan_.partitionSlots;
  for (std::uint64_t e = bases_[k]; p < end; ++e) {
    const char* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const std::string_view key(p, static_cast<std::size_t>(nl - p));
    if (e < plan_.count) {
      const std::uint64_t h = hashBytes(key);
      const std::uint64_t home = homeOf(h, plan_.homeSlots);
      const std::uint64_t q = home >> plan_.partitionShift;
      Record r{static_cast<std::uint32_t>(home & (slots - 1)), static_cast<std::uint32_t>(e),
               tagOf(h)};
      if (havePrev && prev == key) r.home |= kSameAsBefore;
      router.add(q, r);
      if (e % kKeyStride == 0)
        marks_[e / kKeyStride - firstMark_] = at + static_cast<std::uint64_t>(p - piece);
    }
    prev = key;
    havePrev = true;
    p = nl + 1;
  }
}

// Stores the marks of the piece routed last, writing each block as it fills.
void Builder::writeMarks() {
  for (std::uint64_t mark : marks_) {
    storeLittleEndian<std::uint64_t>(markOut_ + nextMark_ % kMarksPerBlock * 8, mark);
    if (++nextMark_ % kMarksPerBlock == 0) {
      const std::uint64_t block = nextMark_ / kMarksPerBlock - 1;
      sealBlock(markOut_, marksPos_ + block * kBlock);
      out_.write(marksPos_ + block * kBlock, markOut_, kBlock);
      std::memset(markOut_, 0, kBlock);
    }
  }
}

std::uint64_t Builder::markAt(Share& share, std::uint64_t k) {
  const std::uint64_t block = k / kMarksPerBlock;
  if (block != share.markBlock) {
    if (!out_.read(marksPos_ + block * kBlock, share.markBytes, kBlock))
      throw SpillFailed(keys_.path + ": cannot read back its key lookup table", EIO);
    share.markBlock = block;
  }
  return loadLe(share.markBytes + k % kMarksPerBlock * 8, 8);
}

void Builder::sortPartition(std::uint64_t q, Wave& wave, std::size_t k) {
  Share& share = shares_[k];
  for (Router& r : routers_) r.take(q, share.input);
  sortByHome(share.input, wave.sorted[k], share.hist, plan_.partitionSlots);
  wave.extents[k] = extentOf(wave.sorted[k], q * plan_.partitionSlots);
}

// Seals and writes the blocks of the wave before block `end`.
void Builder::writeBlocks(Wave& wave, std::uint64_t end) {
  for (std::uint64_t b = wave.firstBlock; b < end; ++b)
    sealBlock(wave.blocks.data() + (b - wave.firstBlock) * kBlock, slotsPos_ + b * kBlock);
  if (end > wave.firstBlock)
    out_.write(slotsPos_ + wave.firstBlock * kBlock, wave.blocks.data(),
               (end - wave.firstBlock) * kBlock);
}

// The partitions in waves of a few: while the workers lay out one wave and sort the next, this
// thread writes the wave before. A wave's slots run from where the last one's end to its own
// last key or the end of its home range, whichever is further; the block that two waves share
// is written with the later one.
void Builder::place() {
  const std::uint64_t slots = plan_.partitionSlots;
  const std::uint64_t partitions = plan_.partitions;
  const std::uint64_t bytes = slots * (2 * sizeof(Record) + sizeof(std::uint32_t) + kSlotBytes);
  const std::size_t width = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      plan_.limits.waveBytes / bytes, 1, static_cast<std::uint64_t>(group_.size())));
  const std::uint64_t waves = (partitions + width - 1) / width;
  shares_.resize(static_cast<std::size_t>(group_.size()));
  for (Share& share : shares_) {
    share.dups.emplace(KeyLines(
        keys_, [this, &share](std::uint64_t k) { return markAt(share, k); },
        [this](const std::string& what) {
          throw Error(keys_.path + ": the index changed while its lookup table was built (" + what +
                      ")");
        },
        kTextWindow));
  }
  Wave wave[2];
  for (Wave& w : wave) {
    w.sorted.resize(width);
    w.extents.resize(width);
    w.starts.resize(width);
  }
  auto sortWave = [&](std::uint64_t w, int k) {
    const std::uint64_t q = w * width + static_cast<std::uint64_t>(k);
    if (static_cast<std::size_t>(k) < width && q < partitions)
      sortPartition(q, wave[w % 2], static_cast<std::size_t>(k));
  };
  group_.start([&](int k) { sortWave(0, k); });
  group_.wait();
  std::uint64_t cursor = 0;     // the first free slot after the waves laid out so far
  std::uint64_t regionEnd = 0;  // where their slots end
  for (std::uint64_t w = 0; w < waves; ++w) {
    poll();
    Wave& now = wave[w % 2];
    Wave& before = wave[(w + 1) % 2];
    for (std::size_t k = 0; k < width; ++k) {
      now.starts[k] = cursor;
      if (w * width + k < partitions) cursor = freeAfter(now.extents[k], cursor);
    }
    const bool last = w + 1 == waves;
    const std::uint64_t regionStart = regionEnd;
    regionEnd = last ? std::max(cursor + 1, plan_.homeSlots)
                     : std::max(cursor, std::min((w + 1) * width * slots, plan_.homeSlots));
    now.firstBlock = regionStart / kSlotsPerBlock;
    now.endBlock = (regionEnd + kSlotsPerBlock - 1) / kSlotsPerBlock;
    now.blocks.assign((now.endBlock - now.firstBlock) * kBlock, 0);
    const bool shared = w > 0 && regionStart % kSlotsPerBlock != 0;
    if (shared)  // the last slots of the wave before lie in this wave's first block
      std::memcpy(now.blocks.data(),
                  before.blocks.data() + (before.endBlock - 1 - before.firstBlock) * kBlock,
                  kBlock);
    group_.start([&, w](int k) {
      const std::uint64_t q = w * width + static_cast<std::uint64_t>(k);
      const std::size_t at = static_cast<std::size_t>(k);
      if (at < width && q < partitions) {
        layOut(now.sorted[at], q * slots, now.starts[at], now.blocks.data(), now.firstBlock,
               *shares_[at].dups);
        now.sorted[at].clear();
      }
      if (w + 1 < waves) sortWave(w + 1, k);
    });
    std::exception_ptr failed;
    try {
      if (w > 0) writeBlocks(before, shared ? before.endBlock - 1 : before.endBlock);
    } catch (...) {
      failed = std::current_exception();
    }
    group_.wait();
    if (failed) std::rethrow_exception(failed);
  }
  Wave& final = wave[(waves - 1) % 2];
  writeBlocks(final, final.endBlock);
  shape_.homeSlots = plan_.homeSlots;
  shape_.slotBlocks = final.endBlock;
  for (const Share& share : shares_) shape_.duplicates += share.dups->count();
}

}  // namespace

TableShape buildTable(const KeyList& keys, std::uint64_t count, std::uint64_t marksPos,
                      std::uint64_t slotsPos, TableOutput& out, const std::string& spillBeside,
                      StopPoll* stop, const TableLimits& limits) {
  Builder builder(keys, planFor(count, !spillBeside.empty(), limits), marksPos, slotsPos, out,
                  spillBeside, stop);
  return builder.run();
}

}  // namespace seqseek::index
