// Reading the sidecar: its header and stamp, the record of the source, and key lookups, one key
// or many at once, each checked against the key list of the index.
#include "index/sidecar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "common/fd_io.hpp"
#include "common/pending_file.hpp"
#include "hts/hfile_source.hpp"
#include "hts/remote_cache.hpp"
#include "index/hash.hpp"
#include "index/mapped_file.hpp"
#include "index/sidecar_layout.hpp"

namespace seqseek::index {
namespace {

using namespace lookup;

// Reads of a file in windows of a few hundred KiB: requests come in rising order of position,
// and requests close to each other share one read.
constexpr std::uint64_t kWindow = 256 * 1024;
constexpr std::uint64_t kGap = 8 * 1024;  // a gap this short costs less to read through than a read

std::int64_t ctimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// The first sidecar layout: a 128-byte header (index size, modification time and header hash at
// 8, 16 and 24, entry count at 32, flags at 40, the source's size, modification time and hash
// at 48, 56 and 64, its kind at 80, its path's length at 88) and the path at the end of the
// file. Only its record of the source is still read: the table is built anew.
constexpr unsigned char kFirstMagic[8] = {'Z', 'Q', 'R', 'l', 'k', 'p', 0x01, 0x00};

}  // namespace

Sidecar Sidecar::loadFirstRecord(Sidecar& s, const ReadFile& file, const unsigned char* p,
                                 ssize_t got, const IndexStamp& stamp) {
  if (got < 128 || loadLe(p + 24, 8) != stamp.headerHash || loadLe(p + 32, 8) != stamp.count ||
      (loadLe(p + 40, 8) & kFlagSource) == 0)
    return std::move(s);
  const bool same =
      loadLe(p + 8, 8) == stamp.size && static_cast<std::int64_t>(loadLe(p + 16, 8)) == stamp.mtime;
  if (!same && loadLe(p + 8, 8) >= stamp.size) return std::move(s);
  const std::uint64_t pathLen = loadLe(p + 88, 8);
  if (pathLen > file.size() - 128) return std::move(s);
  std::string path(pathLen, '\0');
  const std::uint64_t at = file.size() - pathLen;
  if (file.readAt(at, path.data(), pathLen) != static_cast<ssize_t>(pathLen)) return std::move(s);
  s.source_.present = true;
  s.source_.size = loadLe(p + 48, 8);
  s.source_.mtime = static_cast<std::int64_t>(loadLe(p + 56, 8));
  s.source_.hash = loadLe(p + 64, 8);
  s.source_.kind.assign(reinterpret_cast<const char*>(p + 80),
                        strnlen(reinterpret_cast<const char*>(p + 80), 8));
  s.source_.path = std::move(path);
  return std::move(s);
}

IndexStamp stampOf(const struct stat& status, const unsigned char* header, std::uint64_t count) {
  IndexStamp s;
  s.size = static_cast<std::uint64_t>(status.st_size);
  s.mtime = mtimeNs(status);
  s.ctime = ctimeNs(status);
  s.dev = static_cast<std::uint64_t>(status.st_dev);
  s.ino = static_cast<std::uint64_t>(status.st_ino);
  s.headerHash = hashBytes({reinterpret_cast<const char*>(header), kHeaderSize});
  s.count = count;
  return s;
}

std::string sidecarPath(const std::string& indexPath) { return indexPath + ".lookup"; }

std::string sidecarFile(const std::string& indexPath, const IndexStamp& stamp) {
  if (!hts::isRemote(indexPath)) return sidecarPath(indexPath);
  return hts::besidePath(indexPath, ".lookup", {stamp.size, stamp.mtime});
}

void Sidecar::damaged(const std::string& what) const {
  throw DamagedSidecar(path_ + ": the key lookup table is damaged (" + what + ")");
}

void Sidecar::readAt(std::uint64_t pos, void* out, std::size_t n) const {
  if (inMemory()) {
    if (pos > image_.size() || n > image_.size() - pos)
      damaged("it is shorter than its header says");
    std::memcpy(out, image_.data() + pos, n);
    return;
  }
  ssize_t got = file_.readAt(pos, out, n);
  if (got != static_cast<ssize_t>(n)) damaged(got < 0 ? std::strerror(errno) : "it was cut short");
}

Sidecar Sidecar::load(const std::string& indexPath, const IndexStamp& stamp) {
  Sidecar s = loadFile(sidecarFile(indexPath, stamp), stamp, false);
  if (s.hasTable() || !hts::isRemote(indexPath)) return s;
  // A remote index may have its own lookup table served beside it: a key then costs a block of
  // it, not a read of the whole key list.
  Sidecar served = loadFile(sidecarPath(indexPath), stamp, true);
  if (served.hasTable() || (served.source().present && !s.source().present)) return served;
  return s;
}

Sidecar Sidecar::loadFile(const std::string& sidecarPath, const IndexStamp& stamp, bool served) {
  Sidecar s;
  s.path_ = sidecarPath;
  ReadFile file;
  try {
    file = ReadFile(s.path_, "cannot open");
  } catch (const Error&) {
    return s;  // none there, or none that can be read: the table is built
  }
  // The header and a path of usual length in one read.
  std::vector<unsigned char> head(std::min<std::uint64_t>(kHeaderBytes + 4096, file.size()));
  ssize_t got = file.readAt(0, head.data(), head.size());
  const unsigned char* p = head.data();
  if (got >= 8 && std::memcmp(p, kFirstMagic, 8) == 0)
    return loadFirstRecord(s, file, p, got, stamp);
  if (got < static_cast<ssize_t>(kHeaderBytes)) return s;
  if (std::memcmp(p, lookup::kMagic, 8) != 0) return s;
  const auto size = file.size();
  const std::uint64_t pathLen = loadLe(p + at::kPathLength, 8);
  if (pathLen > size - kHeaderBytes) return s;
  std::string path(pathLen, '\0');
  if (kHeaderBytes + pathLen <= static_cast<std::uint64_t>(got)) {
    std::memcpy(path.data(), p + kHeaderBytes, pathLen);
  } else if (file.readAt(kHeaderBytes, path.data(), pathLen) != static_cast<ssize_t>(pathLen)) {
    return s;
  }
  if (loadLe(p + at::kChecksum, 8) != headerChecksum(p, path)) return s;
  if (loadLe(p + at::kHeaderHash, 8) != stamp.headerHash ||
      loadLe(p + at::kCount, 8) != stamp.count)
    return s;
  const std::uint64_t flags = loadLe(p + at::kFlags, 8);
  const std::uint64_t homeSlots = loadLe(p + at::kHomeSlots, 8);
  const std::uint64_t slotBlocks = loadLe(p + at::kSlotBlocks, 8);
  const bool table = (flags & kFlagTable) != 0;
  const std::uint64_t tableBytes = table ? (markBlocks(stamp.count) + slotBlocks) * kBlock : 0;
  if (table != (homeSlots != 0) || homeSlots > slotBlocks * kSlotsPerBlock ||
      size != kHeaderBytes + pathLen + tableBytes)
    return s;
  if (flags & kFlagSource) {
    s.source_.present = true;
    s.source_.size = loadLe(p + at::kSourceSize, 8);
    s.source_.mtime = static_cast<std::int64_t>(loadLe(p + at::kSourceMtime, 8));
    s.source_.hash = loadLe(p + at::kSourceHash, 8);
    s.source_.kind.assign(reinterpret_cast<const char*>(p + at::kKind),
                          strnlen(reinterpret_cast<const char*>(p + at::kKind), 8));
    s.source_.path = std::move(path);
    s.source_.hasTextHash = (flags & kFlagTextHash) != 0;
    s.source_.textHash = loadLe(p + at::kTextHash, 8);
    s.source_.checked = (flags & kFlagChecked) != 0;
  }
  // The table belongs to this very file only. The record of the source also holds for a copy
  // of the index (same size and modification time), for an index that only grew since, and for
  // one of the same header and size written again (copied, or damaged in place), where it tells
  // a damaged offset from an edited source.
  const bool same = loadLe(p + at::kIndexSize, 8) == stamp.size &&
                    static_cast<std::int64_t>(loadLe(p + at::kIndexMtime, 8)) == stamp.mtime;
  const bool grown = loadLe(p + at::kIndexSize, 8) < stamp.size;
  const bool touched = !same && loadLe(p + at::kIndexSize, 8) == stamp.size;
  // A table served beside a remote index was built from a file of the server's: it is taken
  // for an index of its size (header and entry count were held against it above), as every key
  // it finds is held against its line of the key list.
  const bool identical =
      served ? loadLe(p + at::kIndexSize, 8) == stamp.size
             : same && static_cast<std::int64_t>(loadLe(p + at::kIndexCtime, 8)) == stamp.ctime &&
                   loadLe(p + at::kIndexDev, 8) == stamp.dev &&
                   loadLe(p + at::kIndexIno, 8) == stamp.ino;
  if (!same && !grown && !touched) return Sidecar{};
  if (!identical || !table) return s;
  s.count_ = stamp.count;
  s.homeSlots_ = homeSlots;
  s.slotBlocks_ = slotBlocks;
  s.marksPos_ = marksStart(pathLen);
  s.slotsPos_ = slotsStart(pathLen, stamp.count);
  s.duplicates_ = loadLe(p + at::kDuplicates, 8);
  s.file_ = std::move(file);
  return s;
}

bool Sidecar::writeRecord(const std::string& indexPath, const IndexStamp& stamp,
                          const SourceRecord& source) {
  PendingFile out(sidecarFile(indexPath, stamp));
  std::vector<unsigned char> header(kHeaderBytes, 0);
  unsigned char* p = header.data();
  std::memcpy(p, lookup::kMagic, 8);
  storeLittleEndian<std::uint64_t>(p + at::kIndexSize, stamp.size);
  storeLittleEndian<std::uint64_t>(p + at::kIndexMtime, static_cast<std::uint64_t>(stamp.mtime));
  storeLittleEndian<std::uint64_t>(p + at::kIndexCtime, static_cast<std::uint64_t>(stamp.ctime));
  storeLittleEndian<std::uint64_t>(p + at::kIndexDev, stamp.dev);
  storeLittleEndian<std::uint64_t>(p + at::kIndexIno, stamp.ino);
  storeLittleEndian<std::uint64_t>(p + at::kHeaderHash, stamp.headerHash);
  storeLittleEndian<std::uint64_t>(p + at::kCount, stamp.count);
  storeLittleEndian<std::uint64_t>(p + at::kFlags,
                                   sourceFlags(source.present, source.hasTextHash, source.checked));
  if (source.hasTextHash) storeLittleEndian<std::uint64_t>(p + at::kTextHash, source.textHash);
  storeLittleEndian<std::uint64_t>(p + at::kSourceSize, source.size);
  storeLittleEndian<std::uint64_t>(p + at::kSourceMtime, static_cast<std::uint64_t>(source.mtime));
  storeLittleEndian<std::uint64_t>(p + at::kSourceHash, source.hash);
  std::memcpy(p + at::kKind, source.kind.data(), std::min<std::size_t>(source.kind.size(), 8));
  storeLittleEndian<std::uint64_t>(p + at::kPathLength, source.path.size());
  storeLittleEndian<std::uint64_t>(p + at::kChecksum, headerChecksum(p, source.path));
  out.writeAt(0, header.data(), header.size());
  out.writeAt(kHeaderBytes, source.path.data(), source.path.size());
  return out.commit();
}

namespace {

// A window over part of a file or of memory, read with one call and reused while the requests
// fall inside it.
class Window {
 public:
  explicit Window(std::uint64_t limit) : limit_(limit) {}
  bool holds(std::uint64_t pos, std::uint64_t n) const {
    return pos >= start_ && pos + n <= start_ + bytes_.size();
  }
  const unsigned char* at(std::uint64_t pos) const { return bytes_.data() + (pos - start_); }
  // Makes [pos, pos + n) available, reading up to `through` with it when that is not far.
  template <class Read>
  const unsigned char* load(std::uint64_t pos, std::uint64_t n, std::uint64_t through, Read read) {
    if (holds(pos, n)) return at(pos);
    std::uint64_t end = std::max(pos + n, std::min(through, pos + kWindow));
    end = std::min(end, limit_);
    if (end < pos + n) end = pos + n;
    bytes_.resize(end - pos);
    start_ = pos;
    read(pos, bytes_.data(), bytes_.size());
    return bytes_.data();
  }

 private:
  std::uint64_t limit_;
  std::uint64_t start_ = 0;
  std::vector<unsigned char> bytes_;
};

struct Candidate {
  std::size_t key;
  std::uint64_t entry;
  std::uint64_t keyPos;
  bool match = false;
};

}  // namespace

void Sidecar::find(const KeyList& keys, std::span<const std::string_view> wanted, std::size_t most,
                   std::vector<std::vector<std::uint64_t>>& out) const {
  out.assign(wanted.size(), {});
  if (!hasTable() || wanted.empty()) return;
  struct Probe {
    std::uint64_t home;
    std::uint32_t tag;
    std::size_t key;
  };
  std::vector<Probe> probes(wanted.size());
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    std::uint64_t h = hashBytes(wanted[k]);
    probes[k] = {homeOf(h, homeSlots_), tagOf(h), k};
  }
  std::sort(probes.begin(), probes.end(),
            [](const Probe& a, const Probe& b) { return a.home < b.home; });

  // The probe chains, in order of home slot: a window of blocks serves the homes near each other.
  const std::uint64_t slotEnd = slotBlocks_ * kSlotsPerBlock;
  const std::uint64_t regionEnd = slotsPos_ + slotBlocks_ * kBlock;
  Window blocks(regionEnd);
  std::uint64_t checked[4] = {UINT64_MAX, UINT64_MAX, UINT64_MAX,
                              UINT64_MAX};  // blocks found sound
  std::size_t nextChecked = 0;
  std::vector<Candidate> candidates;
  auto reader = [this](std::uint64_t pos, unsigned char* to, std::size_t n) { readAt(pos, to, n); };
  std::size_t ahead = 0;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& pr = probes[i];
    // The furthest home soon after this one that the same read can take along.
    ahead = std::max(ahead, i);
    const std::uint64_t first = pr.home / kSlotsPerBlock;
    std::uint64_t through = probes[ahead].home / kSlotsPerBlock;
    while (ahead + 1 < probes.size()) {
      std::uint64_t next = probes[ahead + 1].home / kSlotsPerBlock;
      if ((next - through) * kBlock > kGap || (next - first + 2) * kBlock > kWindow) break;
      through = next;
      ++ahead;
    }
    std::uint64_t current = UINT64_MAX;
    const unsigned char* block = nullptr;
    for (std::uint64_t s = pr.home; s < slotEnd; ++s) {
      const std::uint64_t b = s / kSlotsPerBlock;
      if (b != current) {
        const std::uint64_t pos = slotsPos_ + b * kBlock;
        block = blocks.load(pos, kBlock, slotsPos_ + (std::max(through, b) + 1) * kBlock, reader);
        if (std::find(std::begin(checked), std::end(checked), b) == std::end(checked)) {
          if (!blockSound(block, pos))
            damaged("block " + std::to_string(b) + " fails its checksum");
          checked[nextChecked++ % 4] = b;
        }
        current = b;
      }
      Slot slot = slotAt(block, s % kSlotsPerBlock);
      if (slot.entryPlusOne == 0) break;
      if (slot.tag != pr.tag) continue;
      if (slot.entryPlusOne > count_)
        damaged("a slot names entry " + std::to_string(slot.entryPlusOne));
      candidates.push_back({pr.key, slot.entryPlusOne - 1, slot.keyPos});
    }
  }

  // Each candidate's key line, in order of position: the line must start at keyPos and hold
  // exactly the key.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].keyPos < candidates[b].keyPos;
  });
  Window text(keys.end);
  auto fromIndex = [&keys](std::uint64_t pos, unsigned char* to, std::size_t n) {
    if (keys.file.readAt(pos, to, n) != static_cast<ssize_t>(n))
      throw Error(keys.path + ": cannot read its key list: the index was cut short while in use");
  };
  for (std::size_t j = 0; j < order.size(); ++j) {
    Candidate& c = candidates[order[j]];
    const std::string_view key = wanted[c.key];
    if (c.keyPos < kHeaderSize || c.keyPos >= keys.end)
      damaged("a slot points outside the key list");
    if (key.size() + 1 > keys.end - c.keyPos) continue;
    const std::uint64_t from = c.keyPos > kHeaderSize ? c.keyPos - 1 : c.keyPos;
    const std::uint64_t n = c.keyPos + key.size() + 1 - from;
    std::uint64_t through = from + n;
    if (!text.holds(from, n)) {
      for (std::size_t k = j + 1; k < order.size(); ++k) {
        const Candidate& next = candidates[order[k]];
        std::uint64_t end = next.keyPos + wanted[next.key].size() + 1;
        if (next.keyPos > through + kGap || end > from + kWindow) break;
        through = std::max(through, end);
      }
    }
    const unsigned char* line = text.load(from, n, through, fromIndex);
    if (from < c.keyPos && line[0] != '\n') continue;
    line += c.keyPos - from;
    c.match = isKeyLine({reinterpret_cast<const char*>(line), key.size() + 1}, key);
  }
  // Chain order is entry order for the entries of one key.
  for (const Candidate& c : candidates) {
    if (c.match && out[c.key].size() < most) out[c.key].push_back(c.entry);
  }
}

std::pair<std::uint64_t, std::uint64_t> Sidecar::keyLine(const KeyList& keys,
                                                         std::uint64_t i) const {
  if (!hasTable() || i >= count_) damaged("no key line " + std::to_string(i));
  const std::uint64_t mark = i / kKeyStride;
  const std::uint64_t blockPos = marksPos_ + mark / kMarksPerBlock * kBlock;
  unsigned char block[kBlock];
  readAt(blockPos, block, kBlock);
  if (!blockSound(block, blockPos)) damaged("its key marks fail their checksum");
  std::uint64_t pos = loadLe(block + (mark % kMarksPerBlock) * 8, 8);
  if (pos < kHeaderSize || pos >= keys.end) damaged("a key mark points outside the key list");
  // Skip the lines between the mark and line i, then find the end of line i.
  std::uint64_t skip = i % kKeyStride;
  std::uint64_t start = pos;
  std::vector<char> buffer(4096);
  while (pos < keys.end) {
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), keys.end - pos));
    if (keys.file.readAt(pos, buffer.data(), n) != static_cast<ssize_t>(n))
      throw Error(keys.path + ": cannot read its key list: the index was cut short while in use");
    std::size_t from = 0;
    while (const void* nl = std::memchr(buffer.data() + from, '\n', n - from)) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data());
      if (skip == 0) return {start, pos + at + 1};
      --skip;
      from = at + 1;
      start = pos + from;
    }
    pos += n;
    if (buffer.size() < (1u << 24)) buffer.resize(buffer.size() * 2);
  }
  damaged("key line " + std::to_string(i) + " is past the end of the key list");
}

}  // namespace seqseek::index
