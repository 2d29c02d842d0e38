// Building the sidecar's key table in one pass over the key list, in bounded memory: the home
// range is cut into partitions of a few tens of MiB; keys homed in the first are placed as they
// are read, the others wait in a spill file and are placed partition by partition. A key whose
// probe runs past the end of its partition is carried to the start of the next one, which keeps
// every key reachable from its home and the entries of one key in entry order along the chain.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "common/pending_file.hpp"
#include "hts/hfile_source.hpp"
#include "hts/remote_cache.hpp"
#include "index/hash.hpp"
#include "index/sidecar.hpp"
#include "index/sidecar_layout.hpp"

namespace seqseek::index {

using namespace lookup;

namespace {

// Slots of one partition: 16 MiB of them, so that the random stores of its placement mostly
// stay in the processor's cache.
constexpr std::uint64_t kPartitionSlots =
    (std::uint64_t{16} << 20) / kSlotBytes / kSlotsPerBlock * kSlotsPerBlock;
constexpr std::size_t kBatch = 16;  // keys whose home slots are fetched ahead together
constexpr std::uint64_t kPollEvery = 1 << 16;

[[noreturn]] void damagedKeyList(const std::string& indexPath, std::uint64_t lines,
                                 std::uint64_t count) {
  throw Error(indexPath + ": index is damaged: its key list holds " + std::to_string(lines) +
              " lines for " + std::to_string(count) + " entries");
}

// Calls line(position, key) for every line of the key list, read in large pieces; returns the
// number of lines; drain() runs before the buffer is refilled. A list that does not end in a
// newline counts its last piece as a line and reports it through `unterminated`.
template <class Line, class Drain>
std::uint64_t forEachKeyLine(const KeyList& keys, bool& unterminated, Line line, Drain drain) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t at = kHeaderSize, lines = 0;  // file position of buffer[0]
  std::size_t have = 0;
  unterminated = false;
  while (true) {
    std::size_t room = buffer.size() - have;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, keys.end - (at + have)));
    ssize_t got = want ? keys.file.readAt(at + have, buffer.data() + have, want) : 0;
    if (got < 0) throw Error(keys.path + ": cannot read: " + std::strerror(errno));
    if (static_cast<std::size_t>(got) != want)
      throw Error(keys.path + ": the index shrank while it was read");
    have += want;
    std::size_t from = 0;
    while (const void* nl = std::memchr(buffer.data() + from, '\n', have - from)) {
      std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data());
      line(at + from, std::string_view(buffer.data() + from, stop - from));
      ++lines;
      from = stop + 1;
    }
    drain();  // the keys handed out point into the buffer, which is refilled next
    if (at + have == keys.end) {
      if (from < have) {
        unterminated = true;
        ++lines;
      }
      return lines;
    }
    std::memmove(buffer.data(), buffer.data() + from, have - from);
    at += from;
    have -= from;
    if (have == buffer.size()) buffer.resize(buffer.size() * 2);  // a key longer than the buffer
  }
}

// A key waiting for its slot.
struct Pending {
  std::uint32_t homeOffset;  // home slot minus the partition's first slot
  std::uint32_t entry;
  std::uint32_t tag;
  std::uint32_t length;
  std::uint64_t keyPos;
};
static_assert(sizeof(Pending) == 24);

struct Carried {
  Pending key;
  bool seen;           // an earlier entry with this key was met on its chain
  std::uint64_t from;  // the slot of the partition where its probe goes on
};

}  // namespace

class SidecarBuilder {
 public:
  SidecarBuilder(const KeyList& keys, std::uint64_t count, std::uint64_t slotsPos, bool bounded,
                 StopPoll* stop)
      : keys_(keys),
        count_(count),
        homeSlots_(homeSlotsFor(count)),
        slotsPos_(slotsPos),
        stop_(stop) {
    partitionSlots_ = bounded ? std::min(homeSlots_, kPartitionSlots) : homeSlots_;
    partitions_ = (homeSlots_ + partitionSlots_ - 1) / partitionSlots_;
    if (partitions_ > 1) {
      spill_ = createUnlinked(keys.path);
      if (!spill_) {  // no room for a spill file: one partition in memory after all
        partitionSlots_ = homeSlots_;
        partitions_ = 1;
      }
    }
    chunks_.resize(partitions_);
    buffers_.resize(partitions_);
    blocks_.reserve(partitionSlots_ / kSlotsPerBlock * kBlock + (64 << 10));
    blocks_.assign(partitionSlots_ / kSlotsPerBlock * kBlock, 0);
  }

  std::uint64_t homeSlots() const { return homeSlots_; }
  std::uint64_t duplicates() const { return duplicates_; }
  const std::vector<std::uint64_t>& marks() const { return marks_; }

  // Places every key; `emit(firstBlock, bytes, n)` receives the sealed blocks of each partition
  // in order. Returns the number of slot blocks.
  template <class Emit>
  std::uint64_t run(Emit emit) {
    marks_.reserve(markCount(count_));
    bool unterminated = false;
    std::uint64_t entry = 0;
    std::uint64_t lines = forEachKeyLine(
        keys_, unterminated,
        [&](std::uint64_t pos, std::string_view key) {
          if (entry == count_) return;
          if (entry % kKeyStride == 0) marks_.push_back(pos);
          if (entry % kPollEvery == 0) poll();
          std::uint64_t h = hashBytes(key);
          std::uint64_t home = homeOf(h, homeSlots_);
          std::uint64_t q = home / partitionSlots_;
          Pending p{static_cast<std::uint32_t>(home - q * partitionSlots_),
                    static_cast<std::uint32_t>(entry), tagOf(h),
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(key.size(), UINT32_MAX)),
                    pos};
          if (q == 0) {
            __builtin_prefetch(homeByte(p.homeOffset), 1);
            batch_[batched_++] = {p, key};
            if (batched_ == kBatch) placeBatch();
          } else {
            spillKey(q, p);
          }
          ++entry;
        },
        [this] { placeBatch(); });
    if (lines != count_ || unterminated) damagedKeyList(keys_.path, lines, count_);
    for (std::uint64_t q = 0; q < partitions_; ++q) {
      if (q > 0) {
        std::fill(blocks_.begin(), blocks_.end(), 0);
        base_ = q * partitionSlots_;
        std::vector<Carried> carried = std::move(carried_);
        carried_.clear();
        for (const Carried& c : carried) place(c.key, {}, c.seen, 0);
        drainPartition(q);
      }
      const bool last = q + 1 == partitions_;
      if (last) {
        // What runs past the home range takes the slots after it.
        while (!carried_.empty()) {
          blocks_.resize(blocks_.size() + kBlock * 4, 0);
          std::vector<Carried> carried = std::move(carried_);
          carried_.clear();
          for (const Carried& c : carried) place(c.key, {}, c.seen, c.from);
        }
        blocks_.resize(blocks_.size() + kBlock, 0);  // every chain ends in an empty slot
      }
      const std::uint64_t firstBlock = base_ / kSlotsPerBlock;
      const std::uint64_t n = blocks_.size() / kBlock;
      for (std::uint64_t b = 0; b < n; ++b)
        sealBlock(blocks_.data() + b * kBlock, slotsPos_ + (firstBlock + b) * kBlock);
      emit(firstBlock, blocks_.data(), n);
      if (last) return firstBlock + n;
    }
    return 0;
  }

 private:
  void poll() {
    if (stop_ && stop_->takeStop())
      throw Stopped(keys_.path + ": stopped while its key lookup table was built");
  }

  std::uint64_t capacity() const { return blocks_.size() / kBlock * kSlotsPerBlock; }

  unsigned char* homeByte(std::uint64_t slot) {
    return blocks_.data() + slot / kSlotsPerBlock * kBlock + slot % kSlotsPerBlock * kSlotBytes;
  }

  void placeBatch() {
    for (std::size_t k = 0; k < batched_; ++k)
      place(batch_[k].first, batch_[k].second, false, batch_[k].first.homeOffset);
    batched_ = 0;
  }

  // Puts p in the first empty slot from slot `from` of the partition (its home, or where a
  // carried probe goes on), counting it as a duplicate when an earlier entry on its chain has
  // the same key.
  void place(const Pending& p, std::string_view key, bool seen, std::uint64_t from) {
    std::string text;
    for (std::uint64_t s = from;; ++s) {
      if (s >= capacity()) {
        carried_.push_back({p, seen, s});
        return;
      }
      unsigned char* block = blocks_.data() + s / kSlotsPerBlock * kBlock;
      Slot slot = slotAt(block, s % kSlotsPerBlock);
      if (slot.entryPlusOne == 0) {
        putSlot(block, s % kSlotsPerBlock, {p.entry + 1, p.tag, p.keyPos});
        if (seen) ++duplicates_;
        return;
      }
      if (seen || slot.tag != p.tag) continue;
      if (key.data() == nullptr) {
        text = readKey(p.keyPos, p.length);
        key = text;
      }
      seen = sameKey(slot.keyPos, key);
    }
  }

  std::string readKey(std::uint64_t pos, std::uint64_t n) const {
    std::string text(n, '\0');
    if (keys_.file.readAt(pos, text.data(), n) != static_cast<ssize_t>(n))
      throw Error(keys_.path + ": the index shrank while it was read");
    return text;
  }

  // Whether the key line at pos holds exactly `key` (a key that is a prefix of it does not).
  bool sameKey(std::uint64_t pos, std::string_view key) const {
    if (pos + key.size() >= keys_.end) return false;
    return isKeyLine(readKey(pos, key.size() + 1), key);
  }

  void spillKey(std::uint64_t q, const Pending& p) {
    std::vector<Pending>& buffer = buffers_[q];
    buffer.push_back(p);
    if (buffer.size() * sizeof(Pending) >= (64 << 10)) flush(q);
  }

  void flush(std::uint64_t q) {
    std::vector<Pending>& buffer = buffers_[q];
    if (buffer.empty()) return;
    std::size_t bytes = buffer.size() * sizeof(Pending);
    if (!writeAllAt(spill_.get(), spillEnd_, buffer.data(), bytes))
      throw Error(keys_.path +
                  ": cannot write the spill file of its key lookup table: " + std::strerror(errno));
    chunks_[q].push_back({spillEnd_, buffer.size()});
    spillEnd_ += bytes;
    buffer.clear();
  }

  void drainPartition(std::uint64_t q) {
    flush(q);
    std::vector<Pending> buffer;
    std::uint64_t placed = 0;
    for (const auto& [pos, n] : chunks_[q]) {
      buffer.resize(n);
      if (readFullAt(spill_.get(), pos, buffer.data(), n * sizeof(Pending)) !=
          static_cast<ssize_t>(n * sizeof(Pending)))
        throw Error(keys_.path + ": cannot read back the spill file of its key lookup table");
      for (std::size_t k = 0; k < buffer.size(); ++k) {
        if (placed++ % kPollEvery == 0) poll();
        if (k + kBatch < buffer.size())
          __builtin_prefetch(homeByte(buffer[k + kBatch].homeOffset), 1);
        place(buffer[k], {}, false, buffer[k].homeOffset);
      }
    }
    chunks_[q].clear();
  }

  const KeyList& keys_;
  std::uint64_t count_;
  std::uint64_t homeSlots_;
  std::uint64_t slotsPos_;
  StopPoll* stop_;
  std::uint64_t partitionSlots_ = 0;
  std::uint64_t partitions_ = 1;
  std::uint64_t base_ = 0;  // the partition's first slot
  std::vector<unsigned char> blocks_;
  std::vector<Carried> carried_;
  std::pair<Pending, std::string_view> batch_[kBatch];
  std::size_t batched_ = 0;
  std::vector<std::uint64_t> marks_;
  std::uint64_t duplicates_ = 0;
  UniqueFd spill_;
  std::uint64_t spillEnd_ = 0;
  std::vector<std::vector<std::pair<std::uint64_t, std::size_t>>> chunks_;
  std::vector<std::vector<Pending>> buffers_;
};

namespace {

std::vector<unsigned char> headerFor(const IndexStamp& stamp, const SourceRecord& source,
                                     std::uint64_t homeSlots, std::uint64_t slotBlocks,
                                     std::uint64_t duplicates) {
  std::vector<unsigned char> h(kHeaderBytes, 0);
  unsigned char* p = h.data();
  std::memcpy(p, lookup::kMagic, 8);
  auto put = [p](std::size_t at, std::uint64_t v) { storeLittleEndian<std::uint64_t>(p + at, v); };
  put(at::kIndexSize, stamp.size);
  put(at::kIndexMtime, static_cast<std::uint64_t>(stamp.mtime));
  put(at::kIndexCtime, static_cast<std::uint64_t>(stamp.ctime));
  put(at::kIndexDev, stamp.dev);
  put(at::kIndexIno, stamp.ino);
  put(at::kHeaderHash, stamp.headerHash);
  put(at::kCount, stamp.count);
  put(at::kFlags, sourceFlags(source.present, source.hasTextHash, source.checked) |
                      (homeSlots ? kFlagTable : 0));
  if (source.hasTextHash) put(at::kTextHash, source.textHash);
  put(at::kSourceSize, source.size);
  put(at::kSourceMtime, static_cast<std::uint64_t>(source.mtime));
  put(at::kSourceHash, source.hash);
  std::memcpy(p + at::kKind, source.kind.data(), std::min<std::size_t>(source.kind.size(), 8));
  put(at::kPathLength, source.path.size());
  put(at::kDuplicates, duplicates);
  put(at::kHomeSlots, homeSlots);
  put(at::kSlotBlocks, slotBlocks);
  put(at::kChecksum, headerChecksum(p, source.path));
  return h;
}

// The key marks as sealed blocks.
std::vector<unsigned char> markBytes(const std::vector<std::uint64_t>& marks,
                                     std::uint64_t marksPos) {
  std::vector<unsigned char> out(markBlocks(marks.size() * kKeyStride) * kBlock, 0);
  for (std::size_t k = 0; k < marks.size(); ++k)
    storeLittleEndian<std::uint64_t>(
        out.data() + k / kMarksPerBlock * kBlock + k % kMarksPerBlock * 8, marks[k]);
  for (std::size_t b = 0; b * kBlock < out.size(); ++b)
    sealBlock(out.data() + b * kBlock, marksPos + b * kBlock);
  return out;
}

}  // namespace

Sidecar Sidecar::build(const KeyList& keys, const std::string& indexPath, const IndexStamp& stamp,
                       const SourceRecord& source, const Notice& notice, StopPoll* stop) {
  const std::uint64_t marksPos = marksStart(source.path.size());
  const std::uint64_t slotsPos = slotsStart(source.path.size(), stamp.count);
  int refused = 0;
  {
    PendingFile out(sidecarFile(indexPath, stamp));
    if (out.ok()) {
      SidecarBuilder builder(keys, stamp.count, slotsPos, true, stop);
      std::uint64_t slotBlocks =
          builder.run([&](std::uint64_t first, const unsigned char* bytes, std::uint64_t n) {
            out.writeAt(slotsPos + first * kBlock, bytes, n * kBlock);
          });
      std::vector<unsigned char> marks = markBytes(builder.marks(), marksPos);
      out.writeAt(marksPos, marks.data(), marks.size());
      out.writeAt(kHeaderBytes, source.path.data(), source.path.size());
      std::vector<unsigned char> header =
          headerFor(stamp, source, builder.homeSlots(), slotBlocks, builder.duplicates());
      out.writeAt(0, header.data(), header.size());
      if (out.commit()) {
        hts::forgetOtherVersions(out.finalName());
        Sidecar saved = load(indexPath, stamp);
        if (saved.hasTable()) return saved;
      }
    }
    refused = out.error() ? out.error() : EIO;
  }
  // The folder refused the file, or the disk refused it half-way: the same image in memory.
  SidecarBuilder builder(keys, stamp.count, slotsPos, false, stop);
  Sidecar s;
  s.image_.assign(slotsPos, 0);
  std::uint64_t slotBlocks =
      builder.run([&](std::uint64_t first, const unsigned char* bytes, std::uint64_t n) {
        s.image_.resize(slotsPos + (first + n) * kBlock);
        std::memcpy(s.image_.data() + slotsPos + first * kBlock, bytes, n * kBlock);
      });
  std::vector<unsigned char> marks = markBytes(builder.marks(), marksPos);
  std::memcpy(s.image_.data() + marksPos, marks.data(), marks.size());
  std::memcpy(s.image_.data() + kHeaderBytes, source.path.data(), source.path.size());
  std::vector<unsigned char> header =
      headerFor(stamp, source, builder.homeSlots(), slotBlocks, builder.duplicates());
  std::memcpy(s.image_.data(), header.data(), header.size());
  s.path_ = sidecarFile(indexPath, stamp);
  s.count_ = stamp.count;
  s.homeSlots_ = builder.homeSlots();
  s.slotBlocks_ = slotBlocks;
  s.marksPos_ = marksPos;
  s.slotsPos_ = slotsPos;
  s.duplicates_ = builder.duplicates();
  s.source_ = source;
  if (notice) {
    const std::string where =
        hts::isRemote(indexPath) ? "in the cache folder " + hts::cacheFolder() : "beside it";
    notice(indexPath + ": the key lookup table cannot be saved " + where + " (" +
           std::strerror(refused) + "): it is kept in memory for this run");
  }
  return s;
}

}  // namespace seqseek::index
