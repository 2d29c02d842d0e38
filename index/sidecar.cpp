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
#include "index/key_lines.hpp"
#include "index/mapped_file.hpp"
#include "index/sidecar_layout.hpp"

namespace seqseek::index {
namespace {

using namespace lookup;

// Reads of a file in windows of a few hundred KiB: requests come in rising order of position,
// and requests close to each other share one read.
constexpr std::uint64_t kWindow = 256 * 1024;
constexpr std::uint64_t kGap = 8 * 1024;  // a gap this short costs less to read through than a read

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

int openForLookups(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  const int fd = ::open(path.c_str(), kFlags | O_NOATIME);
  return fd >= 0 || errno != EPERM ? fd : ::open(path.c_str(), kFlags);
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
    if (hts::isRemote(sidecarPath)) {
      file = ReadFile(sidecarPath, "cannot open");
    } else {
      UniqueFd fd(openForLookups(sidecarPath));
      if (!fd) return s;
      file = ReadFile(std::move(fd), sidecarPath);
    }
  } catch (const Error&) {
    return s;  // none there, or none that can be read: the table is built
  }
  // The header and a path of usual length in one read, and the whole table with them when it is
  // small (a genome's few sequences): its lookups then read nothing more.
  std::vector<unsigned char> head(std::min<std::uint64_t>(kHeaderBytes + 8192, file.size()));
  ssize_t got = file.readAt(0, head.data(), head.size());
  const unsigned char* p = head.data();
  if (got >= 8 && std::memcmp(p, kFirstMagic, 8) == 0)
    return loadFirstRecord(s, file, p, got, stamp);
  if (got < static_cast<ssize_t>(kHeaderBytes)) return s;
  const bool current = std::memcmp(p, lookup::kMagic, 8) == 0;
  if (!current && std::memcmp(p, lookup::kSecondMagic, 8) != 0) return s;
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
    s.source_.edgesXxh3 = (flags & kFlagEdgesXxh3) != 0;
    if (flags & kFlagSourceIdentity) {
      s.source_.hasIdentity = true;
      s.source_.ctime = static_cast<std::int64_t>(loadLe(p + at::kSourceCtime, 8));
      s.source_.dev = loadLe(p + at::kSourceDev, 8);
      s.source_.ino = loadLe(p + at::kSourceIno, 8);
    }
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
  if (!identical || !table || !current) return s;
  s.count_ = stamp.count;
  s.homeSlots_ = homeSlots;
  s.slotBlocks_ = slotBlocks;
  s.marksPos_ = marksStart(pathLen);
  s.slotsPos_ = slotsStart(pathLen, stamp.count);
  s.duplicates_ = loadLe(p + at::kDuplicates, 8);
  if (head.size() == size && got == static_cast<ssize_t>(size))
    s.image_ = std::move(head);
  else
    s.file_ = std::move(file);
  return s;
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
  bool match = false;
};

// A key's home slot and tag.
struct Probe {
  std::uint64_t home;
  std::uint32_t tag;
  std::size_t key;
};

Probe probeOf(std::string_view key, std::uint64_t homeSlots, std::size_t k = 0) {
  const std::uint64_t h = hashBytes(key);
  return {homeOf(h, homeSlots), tagOf(h), k};
}

}  // namespace

std::uint64_t Sidecar::markAt(std::uint64_t k) const {
  constexpr std::uint64_t kLine = kMarksPerBlock + 1;
  constexpr std::uint64_t kMostLines = 4096;  // 4 MiB: the marks of eight million keys
  const std::uint64_t block = k / kMarksPerBlock;
  if (markCache_.empty()) {
    const std::uint64_t lines = std::min(markBlocks(count_), kMostLines);
    markCache_.assign(lines * kLine, UINT64_MAX);
  }
  std::uint64_t* line = markCache_.data() + block % (markCache_.size() / kLine) * kLine;
  if (line[0] != block) {
    const std::uint64_t pos = marksPos_ + block * kBlock;
    unsigned char bytes[kBlock];
    if (block >= markBlocks(count_)) damaged("no key mark " + std::to_string(k));
    readAt(pos, bytes, kBlock);
    if (!blockSound(bytes, pos)) damaged("its key marks fail their checksum");
    for (std::uint64_t m = 0; m < kMarksPerBlock; ++m) line[1 + m] = loadLe(bytes + m * 8, 8);
    line[0] = block;
  }
  return line[1 + k % kMarksPerBlock];
}

namespace {

// Walks the probe chain from `home`, calling visit(entry) for every slot that holds `tag`;
// block(b) gives slot block b, checked.
template <class Block, class Visit>
void walkChain(std::uint64_t home, std::uint32_t tag, std::uint64_t slotEnd, std::uint64_t count,
               Block block, Visit visit, const std::function<void(const std::string&)>& damaged) {
  std::uint64_t current = UINT64_MAX;
  const unsigned char* bytes = nullptr;
  for (std::uint64_t s = home; s < slotEnd; ++s) {
    const std::uint64_t b = s / kSlotsPerBlock;
    if (b != current) {
      bytes = block(b);
      current = b;
    }
    const Slot slot = slotAt(bytes, s % kSlotsPerBlock);
    if (slot.entryPlusOne == 0) return;
    if (slot.tag != tag) continue;
    if (slot.entryPlusOne > count)
      damaged("a slot names entry " + std::to_string(slot.entryPlusOne));
    visit(std::uint64_t{slot.entryPlusOne} - 1);
  }
}

}  // namespace

void Sidecar::candidates(std::string_view key, std::vector<std::uint64_t>& out) const {
  out.clear();
  if (!hasTable()) return;
  const Probe pr = probeOf(key, homeSlots_);
  unsigned char bytes[kBlock];
  auto block = [&](std::uint64_t b) {
    const std::uint64_t pos = slotsPos_ + b * kBlock;
    readAt(pos, bytes, kBlock);
    if (!blockSound(bytes, pos)) damaged("block " + std::to_string(b) + " fails its checksum");
    return static_cast<const unsigned char*>(bytes);
  };
  walkChain(
      pr.home, pr.tag, slotBlocks_ * kSlotsPerBlock, count_, block,
      [&](std::uint64_t entry) { out.push_back(entry); },
      [this](const std::string& what) { damaged(what); });
}

bool Sidecar::keyIs(const KeyList& keys, std::uint64_t i, std::string_view key) const {
  if (!hasTable() || i >= count_) damaged("no key line " + std::to_string(i));
  KeyLines lines(
      keys, [this](std::uint64_t k) { return markAt(k); },
      [this](const std::string& what) { damaged(what); }, key.size() + 512);
  return lines.line(i) == key;
}

void Sidecar::find(const KeyList& keys, std::span<const std::string_view> wanted, std::size_t most,
                   std::vector<std::vector<std::uint64_t>>& out) const {
  out.assign(wanted.size(), {});
  if (!hasTable() || wanted.empty()) return;
  std::vector<Probe> probes(wanted.size());
  for (std::size_t k = 0; k < wanted.size(); ++k) probes[k] = probeOf(wanted[k], homeSlots_, k);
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
  auto onDamage = [this](const std::string& what) { damaged(what); };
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
    auto block = [&](std::uint64_t b) {
      const std::uint64_t pos = slotsPos_ + b * kBlock;
      const unsigned char* bytes =
          blocks.load(pos, kBlock, slotsPos_ + (std::max(through, b) + 1) * kBlock, reader);
      if (std::find(std::begin(checked), std::end(checked), b) == std::end(checked)) {
        if (!blockSound(bytes, pos)) damaged("block " + std::to_string(b) + " fails its checksum");
        checked[nextChecked++ % 4] = b;
      }
      return bytes;
    };
    walkChain(
        pr.home, pr.tag, slotEnd, count_, block,
        [&](std::uint64_t entry) {
          candidates.push_back({pr.key, entry});
        },
        onDamage);
  }

  // Each candidate's key line, in entry order: it must hold exactly the key.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].entry < candidates[b].entry;
  });
  KeyLines lines(
      keys, [this](std::uint64_t k) { return markAt(k); }, onDamage,
      candidates.size() > 8 ? kWindow : 4096);
  for (std::size_t j : order) {
    Candidate& c = candidates[j];
    c.match = lines.line(c.entry) == wanted[c.key];
  }
  // Chain order is entry order for the entries of one key.
  for (const Candidate& c : candidates) {
    if (c.match && out[c.key].size() < most) out[c.key].push_back(c.entry);
  }
}

void Sidecar::keyOf(const KeyList& keys, std::uint64_t i, std::string& out) const {
  if (!hasTable() || i >= count_) damaged("no key line " + std::to_string(i));
  KeyLines lines(
      keys, [this](std::uint64_t k) { return markAt(k); },
      [this](const std::string& what) { damaged(what); }, 4096);
  out.assign(lines.line(i));
}

}  // namespace seqseek::index
