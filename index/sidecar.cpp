#include "index/sidecar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fd_io.hpp"
#include "common/unique_fd.hpp"
#include "index/hash.hpp"

namespace seqseek::index {
namespace {

constexpr char kMagic[8] = {'Z', 'Q', 'R', 'l', 'k', 'p', 0x01, 0x00};
constexpr std::uint64_t kHeaderSize = 128;
constexpr std::uint64_t kFlagSource = 1;
constexpr std::uint64_t kFlagTable = 2;

void storeLe(unsigned char* p, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

std::string headerBytes(const IndexStamp& stamp, const SourceRecord& source,
                        std::uint64_t slotCount) {
  std::string h(kHeaderSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(h.data());
  std::memcpy(p, kMagic, 8);
  storeLe(p + 8, stamp.size);
  storeLe(p + 16, static_cast<std::uint64_t>(stamp.mtime));
  storeLe(p + 24, stamp.headerHash);
  storeLe(p + 32, stamp.count);
  storeLe(p + 40, (source.present ? kFlagSource : 0) | (slotCount ? kFlagTable : 0));
  storeLe(p + 48, source.size);
  storeLe(p + 56, static_cast<std::uint64_t>(source.mtime));
  storeLe(p + 64, source.hash);
  storeLe(p + 72, slotCount);
  std::memcpy(p + 80, source.kind.data(), std::min<std::size_t>(source.kind.size(), 8));
  storeLe(p + 88, source.path.size());
  return h;
}

// A file written under a temporary name beside its final one; removed unless committed.
class PendingFile {
 public:
  explicit PendingFile(const std::string& finalPath)
      : final_(finalPath), temp_(finalPath + ".XXXXXX") {
    fd_.reset(::mkostemp(temp_.data(), O_CLOEXEC));
    if (!fd_) {
      error_ = errno;
      return;
    }
    created_ = true;
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_.get(), 0666 & ~mask);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    fd_.reset();
    if (created_ && !committed_) ::unlink(temp_.c_str());
  }
  bool ok() const { return fd_ && error_ == 0; }
  int error() const { return error_; }
  void writeAt(std::uint64_t pos, const void* data, std::size_t n) {
    if (ok() && !writeAllAt(fd_.get(), pos, data, n)) error_ = errno ? errno : EIO;
  }
  bool commit() {
    if (!ok()) return false;
    if (!fd_.close() || ::rename(temp_.c_str(), final_.c_str()) != 0) {
      error_ = errno ? errno : EIO;
      return false;
    }
    committed_ = true;
    return true;
  }

 private:
  std::string final_;
  std::string temp_;
  UniqueFd fd_;
  int error_ = 0;
  bool created_ = false;
  bool committed_ = false;
};

std::uint64_t slotCountFor(std::uint64_t n) {
  std::uint64_t want = n + n / 2 + 1, s = 2;
  while (s < want) s <<= 1;
  return s;
}

[[noreturn]] void damagedKeyList(const std::string& indexPath, const MappedFile& index,
                                 std::uint64_t keyListEnd, std::uint64_t count) {
  const char* base = reinterpret_cast<const char*>(index.data());
  std::uint64_t lines = 0;
  for (std::uint64_t pos = 512; pos < keyListEnd;) {
    const void* nl = std::memchr(base + pos, '\n', keyListEnd - pos);
    ++lines;
    if (!nl) break;
    pos = static_cast<std::uint64_t>(static_cast<const char*>(nl) - base) + 1;
  }
  throw Error(indexPath + ": index is damaged: its key list holds " + std::to_string(lines) +
              " lines for " + std::to_string(count) + " entries");
}

}  // namespace

std::string sidecarPath(const std::string& indexPath) { return indexPath + ".lookup"; }

Sidecar Sidecar::load(const std::string& indexPath, const IndexStamp& stamp) {
  Sidecar s;
  MappedFile file;
  try {
    file = MappedFile(sidecarPath(indexPath));
  } catch (const Error&) {
    return s;
  }
  const unsigned char* p = file.data();
  if (file.size() < kHeaderSize || std::memcmp(p, kMagic, 8) != 0) return s;
  if (loadLe(p + 8, 8) != stamp.size || static_cast<std::int64_t>(loadLe(p + 16, 8)) != stamp.mtime ||
      loadLe(p + 24, 8) != stamp.headerHash || loadLe(p + 32, 8) != stamp.count)
    return s;
  std::uint64_t flags = loadLe(p + 40, 8), slots = loadLe(p + 72, 8), pathLen = loadLe(p + 88, 8);
  bool table = (flags & kFlagTable) != 0;
  if (table != (slots != 0) || (slots & (slots - 1)) != 0) return s;
  std::uint64_t tableBytes = table ? (stamp.count + 1) * 8 + slots * 4 : 0;
  if (pathLen > file.size() || file.size() != kHeaderSize + tableBytes + pathLen) return s;
  if (flags & kFlagSource) {
    s.source_.present = true;
    s.source_.size = loadLe(p + 48, 8);
    s.source_.mtime = static_cast<std::int64_t>(loadLe(p + 56, 8));
    s.source_.hash = loadLe(p + 64, 8);
    s.source_.kind.assign(reinterpret_cast<const char*>(p + 80), strnlen(reinterpret_cast<const char*>(p + 80), 8));
    s.source_.path.assign(file.view(kHeaderSize + tableBytes, pathLen));
  }
  if (table) {
    s.keyPos_ = reinterpret_cast<const std::uint64_t*>(p + kHeaderSize);
    s.slots_ = reinterpret_cast<const std::uint32_t*>(p + kHeaderSize + (stamp.count + 1) * 8);
    s.mask_ = slots - 1;
  }
  s.file_ = std::move(file);
  return s;
}

Sidecar Sidecar::build(const std::string& indexPath, const MappedFile& index,
                       const IndexStamp& stamp, std::uint64_t keyListEnd,
                       const SourceRecord& source, const Notice& notice) {
  const std::uint64_t n = stamp.count;
  const std::uint64_t slotCount = slotCountFor(n);
  const std::uint64_t mask = slotCount - 1;
  std::string finalPath = sidecarPath(indexPath);
  PendingFile out(finalPath);
  bool onDisk = out.ok();

  std::vector<std::uint32_t> slots(slotCount);
  std::vector<std::uint64_t> memKeyPos;
  std::vector<std::uint64_t> buffer;
  constexpr std::size_t kBuffered = 1 << 17;
  std::uint64_t writePos = kHeaderSize;
  auto flush = [&] {
    out.writeAt(writePos, buffer.data(), buffer.size() * 8);
    writePos += buffer.size() * 8;
    buffer.clear();
  };
  auto emit = [&](std::uint64_t pos) {
    if (!onDisk) return memKeyPos.push_back(pos);
    buffer.push_back(pos);
    if (buffer.size() == kBuffered) flush();
  };
  if (!onDisk) memKeyPos.reserve(n + 1);

  const char* base = reinterpret_cast<const char*>(index.data());
  std::uint64_t i = 0, pos = 512, released = 512;
  while (pos < keyListEnd) {
    const void* nl = std::memchr(base + pos, '\n', keyListEnd - pos);
    if (!nl || i == n) damagedKeyList(indexPath, index, keyListEnd, n);
    std::uint64_t end = static_cast<std::uint64_t>(static_cast<const char*>(nl) - base);
    emit(pos);
    std::uint64_t s = hashBytes(index.view(pos, end - pos)) & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = static_cast<std::uint32_t>(i + 1);
    ++i;
    pos = end + 1;
    // The key list is read once, front to back: keep what was read out of this process.
    if (pos - released >= (std::uint64_t{64} << 20)) {
      index.release(released, pos - released);
      released = pos;
    }
  }
  if (i != n) damagedKeyList(indexPath, index, keyListEnd, n);
  emit(keyListEnd);

  if (onDisk) {
    flush();
    out.writeAt(writePos, slots.data(), slots.size() * 4);
    out.writeAt(writePos + slots.size() * 4, source.path.data(), source.path.size());
    std::string header = headerBytes(stamp, source, slotCount);
    out.writeAt(0, header.data(), header.size());
    if (out.commit()) {
      Sidecar s = load(indexPath, stamp);
      if (s.hasTable()) return s;
    }
    // The disk refused the file half-way: keep the table in memory after all.
    memKeyPos.reserve(n + 1);
    for (std::uint64_t k = 0, p = 512; k <= n; ++k) {
      memKeyPos.push_back(p);
      if (k < n) p = static_cast<std::uint64_t>(static_cast<const char*>(std::memchr(base + p, '\n', keyListEnd - p)) - base) + 1;
    }
  }
  if (notice)
    notice(indexPath + ": the key lookup table cannot be saved beside it (" +
           std::strerror(out.error()) + "): it is kept in memory for this run");
  Sidecar s;
  s.memKeyPos_ = std::move(memKeyPos);
  s.memSlots_ = std::move(slots);
  s.keyPos_ = s.memKeyPos_.data();
  s.slots_ = s.memSlots_.data();
  s.mask_ = mask;
  s.source_ = source;
  return s;
}

bool Sidecar::writeRecord(const std::string& indexPath, const IndexStamp& stamp,
                          const SourceRecord& source) {
  PendingFile out(sidecarPath(indexPath));
  std::string bytes = headerBytes(stamp, source, 0) + source.path;
  out.writeAt(0, bytes.data(), bytes.size());
  return out.commit();
}

}  // namespace seqseek::index
