#include "index/sidecar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "index/hash.hpp"
#include "index/mapped_file.hpp"
#include "common/pending_file.hpp"

namespace seqseek::index {
namespace {

constexpr char kSidecarMagic[8] = {'Z', 'Q', 'R', 'l', 'k', 'p', 0x01, 0x00};
constexpr std::uint64_t kSidecarHeaderSize = 128;
constexpr std::uint64_t kFlagSource = 1;
constexpr std::uint64_t kFlagTable = 2;
constexpr std::uint64_t kFlagTextHash = 4;
constexpr std::uint64_t kFlagChecked = 8;

void storeLe(unsigned char* p, std::uint64_t v) { storeLittleEndian<std::uint64_t>(p, v); }

std::string headerBytes(const IndexStamp& stamp, const SourceRecord& source,
                        std::uint64_t slotCount, std::uint64_t duplicates) {
  std::string h(kSidecarHeaderSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(h.data());
  std::memcpy(p, kSidecarMagic, 8);
  storeLe(p + 8, stamp.size);
  storeLe(p + 16, static_cast<std::uint64_t>(stamp.mtime));
  storeLe(p + 24, stamp.headerHash);
  storeLe(p + 32, stamp.count);
  storeLe(p + 40, (source.present ? kFlagSource : 0) | (slotCount ? kFlagTable : 0) |
                      (source.present && source.hasTextHash ? kFlagTextHash : 0) |
                      (source.present && source.checked ? kFlagChecked : 0));
  storeLe(p + 48, source.size);
  storeLe(p + 56, static_cast<std::uint64_t>(source.mtime));
  storeLe(p + 64, source.hash);
  storeLe(p + 72, slotCount);
  std::memcpy(p + 80, source.kind.data(), std::min<std::size_t>(source.kind.size(), 8));
  storeLe(p + 88, source.path.size());
  storeLe(p + 96, duplicates);
  if (source.hasTextHash) storeLe(p + 104, source.textHash);
  return h;
}

std::uint64_t slotCountFor(std::uint64_t n) {
  std::uint64_t want = n + n / 2 + 1, s = 2;
  while (s < want) s <<= 1;
  return s;
}

[[noreturn]] void damagedKeyList(const std::string& indexPath, std::uint64_t lines,
                                 std::uint64_t count) {
  throw Error(indexPath + ": index is damaged: its key list holds " + std::to_string(lines) +
              " lines for " + std::to_string(count) + " entries");
}

// Calls line(position, key) for every line of the key list [512, end) of `fd`, read in large
// pieces; returns the number of lines. A list that does not end in a newline counts its last
// piece as a line and reports it through `unterminated`.
template <class Line, class Drain>
std::uint64_t forEachKeyLine(const std::string& indexPath, int fd, std::uint64_t end,
                             bool& unterminated, Line line, Drain drain) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t at = kHeaderSize, lines = 0;  // file position of buffer[0]
  std::size_t have = 0;
  unterminated = false;
  while (true) {
    std::size_t room = buffer.size() - have;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, end - (at + have)));
    ssize_t got = want ? readFullAt(fd, at + have, buffer.data() + have, want) : 0;
    if (got < 0) throw Error(indexPath + ": cannot read: " + std::strerror(errno));
    if (static_cast<std::size_t>(got) != want) throw Error(indexPath + ": the index shrank while it was read");
    have += want;
    std::size_t from = 0;
    while (const void* nl = std::memchr(buffer.data() + from, '\n', have - from)) {
      std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data());
      line(at + from, std::string_view(buffer.data() + from, stop - from));
      ++lines;
      from = stop + 1;
    }
    drain();  // the keys handed out point into the buffer, which is refilled next
    if (at + have == end) {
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

// Whether the byte at pos of the index is the newline that ends a key line.
bool keyLineEnds(int fd, std::uint64_t pos) {
  char c;
  return readFullAt(fd, pos, &c, 1) == 1 && c == '\n';
}

}  // namespace

std::string sidecarPath(const std::string& indexPath) { return indexPath + ".lookup"; }

void Sidecar::readAt(std::uint64_t pos, void* out, std::size_t n) const {
  if (readFullAt(fd_.get(), pos, out, n) != static_cast<ssize_t>(n))
    throw Error(path_ + ": cannot read the lookup table: delete it to have it rebuilt");
}

std::pair<std::uint64_t, std::uint64_t> Sidecar::keyLine(std::uint64_t i) const {
  if (inMemory()) return {memKeyPos_[i], memKeyPos_[i + 1]};
  unsigned char both[16];
  readAt(kSidecarHeaderSize + i * 8, both, 16);
  return {loadLe(both, 8), loadLe(both + 8, 8)};
}

std::size_t Sidecar::readSlots(std::uint64_t s, std::uint32_t* out, std::size_t most) const {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(most, slotCount_ - s));
  if (inMemory()) {
    std::memcpy(out, memSlots_.data() + s, n * 4);
  } else {
    unsigned char raw[64];
    readAt(kSidecarHeaderSize + (count_ + 1) * 8 + s * 4, raw, n * 4);
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint32_t>(loadLe(raw + 4 * k, 4));
  }
  return n;
}

Sidecar Sidecar::load(const std::string& indexPath, const IndexStamp& stamp) {
  Sidecar s;
  s.path_ = sidecarPath(indexPath);
  UniqueFd fd(::open(s.path_.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  unsigned char p[kSidecarHeaderSize];
  if (!fd || ::fstat(fd.get(), &st) != 0 ||
      readFullAt(fd.get(), 0, p, kSidecarHeaderSize) != static_cast<ssize_t>(kSidecarHeaderSize))
    return s;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (std::memcmp(p, kSidecarMagic, 8) != 0) return s;
  if (loadLe(p + 24, 8) != stamp.headerHash || loadLe(p + 32, 8) != stamp.count) return s;
  // An index that only grew (feature columns appended after its table) keeps the record of its
  // source; its table is built again.
  bool same = loadLe(p + 8, 8) == stamp.size && static_cast<std::int64_t>(loadLe(p + 16, 8)) == stamp.mtime;
  bool grown = !same && loadLe(p + 8, 8) < stamp.size;
  // An index of the same header and size written again (copied, or damaged in place) keeps the
  // record of its source, which tells a damaged offset from an edited source; its table is
  // built again.
  bool touched = !same && loadLe(p + 8, 8) == stamp.size;
  if (!same && !grown && !touched) return s;
  std::uint64_t flags = loadLe(p + 40, 8), slots = loadLe(p + 72, 8), pathLen = loadLe(p + 88, 8);
  bool table = (flags & kFlagTable) != 0;
  if (table != (slots != 0) || (slots & (slots - 1)) != 0 || slots > (std::uint64_t{1} << 40)) return s;
  std::uint64_t tableBytes = table ? (stamp.count + 1) * 8 + slots * 4 : 0;
  if (pathLen > size || size != kSidecarHeaderSize + tableBytes + pathLen) return s;
  if (flags & kFlagSource) {
    s.source_.present = true;
    s.source_.size = loadLe(p + 48, 8);
    s.source_.mtime = static_cast<std::int64_t>(loadLe(p + 56, 8));
    s.source_.hash = loadLe(p + 64, 8);
    s.source_.hasTextHash = (flags & kFlagTextHash) != 0;
    s.source_.textHash = loadLe(p + 104, 8);
    s.source_.checked = (flags & kFlagChecked) != 0;
    s.source_.kind.assign(reinterpret_cast<const char*>(p + 80),
                          strnlen(reinterpret_cast<const char*>(p + 80), 8));
    s.source_.path.resize(pathLen);
    if (readFullAt(fd.get(), kSidecarHeaderSize + tableBytes, s.source_.path.data(), pathLen) !=
        static_cast<ssize_t>(pathLen))
      return Sidecar{};
  }
  if (grown || touched) return s;
  s.count_ = stamp.count;
  s.slotCount_ = slots;
  s.duplicates_ = loadLe(p + 96, 8);
  s.fd_ = std::move(fd);
  return s;
}

Sidecar Sidecar::build(const std::string& indexPath, int indexFd, const IndexStamp& stamp,
                       std::uint64_t keyListEnd, const SourceRecord& source,
                       const Notice& notice) {
  const std::uint64_t n = stamp.count;
  const std::uint64_t slotCount = slotCountFor(n);
  const std::uint64_t mask = slotCount - 1;
  PendingFile out(sidecarPath(indexPath));
  const bool onDisk = out.ok();

  HugeArray<std::uint32_t> slots(slotCount);
  std::vector<std::uint64_t> keyPos;  // all of them in memory only when the file is refused
  std::vector<unsigned char> written;
  std::uint64_t writePos = kSidecarHeaderSize;
  auto flush = [&] {
    out.writeAt(writePos, written.data(), written.size());
    writePos += written.size();
    written.clear();
  };
  auto emit = [&](std::uint64_t pos) {
    if (!onDisk) return keyPos.push_back(pos);
    written.resize(written.size() + 8);
    storeLe(written.data() + written.size() - 8, pos);
    if (written.size() >= (1 << 20)) flush();
  };

  // Slots are filled in entry order (which keeps the entries of one key in order along their
  // chain); the slots of a batch are fetched ahead, so that their cache misses overlap.
  // A byte of each key's hash beside its slot tells most keys apart without reading them; the
  // others are compared with the keys read back, to count the entries whose key came before.
  HugeArray<std::uint8_t> tags(slotCount);
  std::uint64_t duplicates = 0;
  std::string other;
  auto keyPosOf = [&](std::uint64_t e) {
    if (!onDisk) return keyPos[e];
    std::uint64_t at = kSidecarHeaderSize + e * 8;
    unsigned char raw[8];
    if (at >= writePos) return loadLe(written.data() + (at - writePos), 8);
    if (!out.readAt(at, raw, 8)) throw Error(sidecarPath(indexPath) + ": cannot read back what was written");
    return loadLe(raw, 8);
  };
  struct Pending {
    std::uint64_t home;
    std::uint32_t entry;
    std::uint8_t tag;
    std::size_t length;
    std::string_view key;  // valid only while its line is in the read buffer
  };
  constexpr std::size_t kBatch = 32;
  Pending batch[kBatch];
  std::size_t batched = 0;
  auto insertBatch = [&] {
    for (std::size_t k = 0; k < batched; ++k) {
      const Pending& p = batch[k];
      std::uint64_t s = p.home;
      bool seen = false;
      for (; slots[s] != 0; s = (s + 1) & mask) {
        if (seen || tags[s] != p.tag) continue;
        std::uint64_t at = keyPosOf(slots[s] - 1);
        other.resize(p.length);
        if (readFullAt(indexFd, at, other.data(), other.size()) != static_cast<ssize_t>(other.size()))
          throw Error(indexPath + ": the index shrank while it was read");
        seen = other == p.key && (at + p.length < keyListEnd) && keyLineEnds(indexFd, at + p.length);
      }
      if (seen) ++duplicates;
      slots[s] = p.entry + 1;
      tags[s] = p.tag;
    }
    batched = 0;
  };
  std::uint64_t entry = 0;
  bool unterminated = false;
  std::uint64_t lines = forEachKeyLine(indexPath, indexFd, keyListEnd, unterminated,
                                       [&](std::uint64_t pos, std::string_view key) {
    if (entry == n) return;
    emit(pos);
    std::uint64_t hash = hashBytes(key);
    std::uint64_t home = hash & mask;
    __builtin_prefetch(&slots[home], 1);
    __builtin_prefetch(&tags[home], 1);
    batch[batched++] = {home, static_cast<std::uint32_t>(entry), static_cast<std::uint8_t>(hash >> 56),
                        key.size(), key};
    if (batched == kBatch) insertBatch();
    ++entry;
  }, [&] { insertBatch(); });
  if (lines != n || unterminated) damagedKeyList(indexPath, lines, n);
  emit(keyListEnd);

  Sidecar s;
  s.path_ = sidecarPath(indexPath);
  s.count_ = n;
  s.slotCount_ = slotCount;
  s.duplicates_ = duplicates;
  s.source_ = source;
  tags = {};
  if (onDisk) {
    flush();
    static_assert(std::endian::native == std::endian::little, "slots are stored as they lie in memory");
    out.writeAt(writePos, slots.data(), slots.size() * 4);
    out.writeAt(writePos + slots.size() * 4, source.path.data(), source.path.size());
    std::string header = headerBytes(stamp, source, slotCount, duplicates);
    out.writeAt(0, header.data(), header.size());
    if (out.commit()) {
      Sidecar saved = load(indexPath, stamp);
      if (saved.hasTable()) return saved;
    }
    // The disk refused the file half-way: keep the table in memory after all.
    forEachKeyLine(indexPath, indexFd, keyListEnd, unterminated,
                   [&](std::uint64_t pos, std::string_view) { keyPos.push_back(pos); }, [] {});
    keyPos.push_back(keyListEnd);
  }
  if (notice) {
    notice(indexPath + ": the key lookup table cannot be saved beside it (" +
           std::strerror(out.error()) + "): it is kept in memory for this run");
  }
  s.memKeyPos_ = std::move(keyPos);
  s.memSlots_ = std::move(slots);
  return s;
}

bool Sidecar::writeRecord(const std::string& indexPath, const IndexStamp& stamp,
                          const SourceRecord& source) {
  PendingFile out(sidecarPath(indexPath));
  std::string bytes = headerBytes(stamp, source, 0, 0) + source.path;
  out.writeAt(0, bytes.data(), bytes.size());
  return out.commit();
}

}  // namespace seqseek::index
