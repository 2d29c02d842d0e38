/*
 * Serialises checkpoints as a 64-byte header, the compressed windows back to back and a table of
 * 32-byte entries, and reads that file back. writeGzipIndex emits the parts in that order while
 * hashing them, then patches the digest into the header and commits. loadGzipIndex goes through
 * size, magic, version, checksum and table before it looks at the source, so the costly hash of
 * the source runs only for an index that holds together. Integers pass through the put and get
 * helpers, which fix little-endian order.
 */
#include "hts/gzip_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/fd_io.hpp"
#include "common/pending_file.hpp"
#include "hts/gzip_error.hpp"
#include "hts/gzip_hash.hpp"
#include "hts/remote_cache.hpp"

namespace seqseek::hts {

namespace {

// Compared as eight raw bytes with memcmp, since the embedded zero would end a string comparison
// early.
constexpr char kMagic[8] = {'S', 'Q', 'G', 'Z', 'X', 0, '\r', '\n'};
constexpr std::size_t kChecksumAt = 56;
constexpr std::uint32_t kMemberStartFlag = 1;
// Must be at least 64, because loadGzipIndex blanks the checksum field inside the first block it
// reads.
constexpr std::size_t kCopyBlock = 1u << 20;

// Least significant byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

[[noreturn]] void damaged(const std::string& path, const std::string& what) {
  throw GzipIndexError(IndexProblem::kDamaged, path + ": damaged checkpoint index: " + what);
}

// The header's numbers and the table, checked against each other and the file's size.
std::vector<Checkpoint> parseTable(const std::string& path, const std::vector<std::uint8_t>& table,
                                   std::uint64_t tableAt, const GzipIndexHeader& h) {
  const std::uint64_t count = table.size() / kGzipIndexEntrySize;
  if (h.spacing == 0) damaged(path, "no checkpoint spacing");
  if (h.textLength > 0 && count == 0) damaged(path, "no checkpoint");
  std::vector<Checkpoint> points;
  points.reserve(count);
  // Where the next window has to begin. Windows follow the header without gaps, so with sizes 100
  // and 50 the offsets must be 64 and 164, and the table must start at 214.
  std::uint64_t windowsEnd = kGzipIndexHeaderSize;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = table.data() + i * kGzipIndexEntrySize;
    Checkpoint c;
    c.at.textPos = get64(e);
    c.at.bitPos = get64(e + 8);
    c.windowOffset = get64(e + 16);
    c.windowSize = get32(e + 24);
    const std::uint32_t flags = get32(e + 28);
    c.at.memberStart = (flags & kMemberStartFlag) != 0;
    const std::string which = "checkpoint " + std::to_string(i) + ": ";
    if (flags & ~kMemberStartFlag) damaged(path, which + "unknown flags");
    // With the first checkpoint at text position 0, any position in the text has a checkpoint at
    // or before it.
    if (i == 0 && (c.at.textPos != 0 || c.at.bitPos != 0 || !c.at.memberStart))
      damaged(path, which + "not at the start of the file");
    if (i > 0 &&
        (c.at.textPos <= points.back().at.textPos || c.at.bitPos <= points.back().at.bitPos))
      damaged(path, which + "positions do not rise");
    if (c.at.textPos >= h.textLength) damaged(path, which + "past the end of the text");
    if (c.at.bitPos >= h.source.size * 8) damaged(path, which + "past the end of the source");
    if (c.at.memberStart) {
      if (c.at.bitPos % 8 != 0 || c.windowSize != 0 || c.windowOffset != 0)
        damaged(path, which + "a member start with a window");
    } else {
      // The size is compared with the room left rather than added first, so it cannot overflow.
      // The subtraction cannot wrap either: windowsEnd starts at 64, no higher than tableAt, and
      // grows by no more than that room.
      if (c.windowSize == 0 || c.windowOffset != windowsEnd || c.windowSize > tableAt - windowsEnd)
        damaged(path, which + "window out of place");
      windowsEnd += c.windowSize;
    }
    points.push_back(c);
  }
  if (windowsEnd != tableAt) damaged(path, "bytes between the windows and the table");
  return points;
}

// Whether path may be replaced by a checkpoint index: nothing is there, or an empty file, or a
// checkpoint index of any version. Another file is the user's, and is never written over.
bool replaceable(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when path is a named pipe.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno == ENOENT;
  char magic[sizeof kMagic];
  // The version field is not looked at. A failed read or a file of one to seven bytes matches
  // neither case, so the file stays.
  const ssize_t got = readFullAt(fd.get(), 0, magic, sizeof magic);
  return got == 0 || (got == sizeof magic && std::memcmp(magic, kMagic, sizeof kMagic) == 0);
}

}  // namespace

std::string gzipIndexPath(const std::string& source, const SourceStamp& stamp) {
  return besidePath(source, ".gzx", stamp);
}

std::string spillFolderFor(const std::string& indexPath) {
  const std::filesystem::path parent = std::filesystem::path(indexPath).parent_path();
  // A bare name has an empty parent, which becomes the current folder: x.gzx gives "." and a/x.gzx
  // gives "a".
  return parent.empty() ? "." : parent.string();
}

std::uint64_t hashSource(const ByteSource& source) {
  ContentHash hash;
  std::vector<std::uint8_t> buf(4u << 20);
  for (std::uint64_t pos = 0;;) {
    const std::size_t got = source.readAt(pos, buf.data(), buf.size());
    if (got == 0) break;
    hash.update(buf.data(), got);
    // Advances by what the read returned, so a short read loses nothing; only a read of zero bytes
    // ends the loop.
    pos += got;
  }
  return hash.digest();
}

void writeGzipIndex(const std::string& path, const GzipIndexHeader& header,
                    const CheckpointSet& checkpoints) {
  if (!replaceable(path))
    throw GzipWriteError(path + ": not a checkpoint index, so it is not replaced by one", EEXIST);
  PendingFile out(path);
  const auto fail = [&path, &out]() {
    const int code = out.error() ? out.error() : errno;
    throw GzipWriteError(path + ": cannot write the checkpoint index: " + std::strerror(code),
                         code);
  };
  if (!out.ok()) fail();
  const auto& points = checkpoints.points();
  // Zero-filled, so the checksum field enters the hash as zeros; loadGzipIndex blanks the same
  // eight bytes before it recomputes the sum.
  std::uint8_t head[kGzipIndexHeaderSize] = {};
  std::memcpy(head, kMagic, sizeof kMagic);
  put32(head + 8, kGzipIndexVersion);
  put32(head + 12, header.spacing);
  put64(head + 16, header.source.size);
  put64(head + 24, static_cast<std::uint64_t>(header.source.mtimeNs));
  put64(head + 32, header.contentHash);
  put64(head + 40, header.textLength);
  put64(head + 48, points.size());
  ContentHash hash;
  hash.update(head, sizeof head);
  if (!writeAll(out.fd(), head, sizeof head)) fail();

  // Filled while the windows are written, because an entry needs the offset at which its window
  // landed; it goes out after them.
  std::vector<std::uint8_t> table(points.size() * kGzipIndexEntrySize);
  std::vector<std::uint8_t> block;
  std::uint64_t at = kGzipIndexHeaderSize;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Checkpoint& c = points[i];
    std::uint8_t* e = table.data() + i * kGzipIndexEntrySize;
    put64(e, c.at.textPos);
    put64(e + 8, c.at.bitPos);
    // The offset in the new file, not c.windowOffset, which says where the checkpoint set itself
    // keeps the window.
    put64(e + 16, c.at.memberStart ? 0 : at);
    put32(e + 24, c.windowSize);
    put32(e + 28, c.at.memberStart ? kMemberStartFlag : 0);
    if (c.windowSize == 0) continue;
    block.resize(c.windowSize);
    checkpoints.readWindowBytes(c.windowOffset, block.data(), block.size());
    hash.update(block.data(), block.size());
    if (!writeAll(out.fd(), block.data(), block.size())) fail();
    at += c.windowSize;
  }
  // Header, windows, table: the hash must take them in file order, since the loader hashes the
  // file from front to back.
  hash.update(table.data(), table.size());
  if (!writeAll(out.fd(), table.data(), table.size())) fail();
  std::uint8_t sum[8];
  put64(sum, hash.digest());
  if (!writeAllAt(out.fd(), kChecksumAt, sum, sizeof sum)) fail();
  // Closed before the commit, so that a write error the system reports only at close stops the
  // file from taking its final name.
  UniqueFd fd(out.releaseFd());
  if (!fd.close()) fail();
  if (!out.commit()) fail();
}

GzipIndex loadGzipIndex(const std::string& path, const ByteSource& source) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0)
    throw GzipIndexError(IndexProblem::kUnreadable,
                         path + ": cannot open: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    throw GzipIndexError(IndexProblem::kUnreadable, path + ": not a regular file");
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Callers stay within the size fstat gave, so a short read here means that the file has shrunk
  // since.
  const auto readAt = [&](std::uint64_t pos, void* buf, std::size_t n) {
    const ssize_t got = readFullAt(fd.get(), pos, buf, n);
    if (got < 0)
      throw GzipIndexError(IndexProblem::kUnreadable,
                           path + ": cannot read: " + std::strerror(errno));
    if (static_cast<std::size_t>(got) != n) damaged(path, "the file is shorter than it says");
  };
  std::uint8_t h[kGzipIndexHeaderSize];
  if (size < kGzipIndexHeaderSize) damaged(path, "not a checkpoint index");
  readAt(0, h, sizeof h);
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) damaged(path, "not a checkpoint index");
  // Tested before the checksum and the table, so that an index of another version is reported as
  // kVersion and not as damage.
  if (get32(h + 8) != kGzipIndexVersion)
    throw GzipIndexError(IndexProblem::kVersion, path + ": checkpoint index of version " +
                                                     std::to_string(get32(h + 8)) + ", not " +
                                                     std::to_string(kGzipIndexVersion));
  // The sum covers every byte, with its own eight taken as zero; read in blocks so that only
  // the table stays in memory.
  const std::uint64_t stored = get64(h + kChecksumAt);
  {
    ContentHash hash;
    std::vector<std::uint8_t> block(kCopyBlock);
    for (std::uint64_t pos = 0; pos < size;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - pos));
      readAt(pos, block.data(), n);
      if (pos == 0) std::memset(block.data() + kChecksumAt, 0, 8);
      hash.update(block.data(), n);
      pos += n;
    }
    if (hash.digest() != stored) damaged(path, "checksum mismatch");
  }
  GzipIndexHeader header;
  header.spacing = get32(h + 12);
  header.source.size = get64(h + 16);
  header.source.mtimeNs = static_cast<std::int64_t>(get64(h + 24));
  header.contentHash = get64(h + 32);
  header.textLength = get64(h + 40);
  const std::uint64_t count = get64(h + 48);
  // Dividing avoids the overflow that multiplying a huge count would risk. A file of 1000 bytes
  // can hold (1000 - 64) / 32 = 29 entries, which puts the table at 72, still behind the header.
  if (count > (size - kGzipIndexHeaderSize) / kGzipIndexEntrySize)
    damaged(path, "more checkpoints than the file holds");
  const std::uint64_t tableAt = size - count * kGzipIndexEntrySize;
  std::vector<std::uint8_t> table(static_cast<std::size_t>(count * kGzipIndexEntrySize));
  readAt(tableAt, table.data(), table.size());
  std::vector<Checkpoint> points = parseTable(path, table, tableAt, header);
  table = {};

  const SourceStamp now = source.stamp();
  // Another size settles it at once, and equal size and time pass without reading the source. Only
  // an equal size with another time costs a full hash, so a file that was merely touched keeps its
  // index.
  const bool stale = now.size != header.source.size || (now.mtimeNs != header.source.mtimeNs &&
                                                        hashSource(source) != header.contentHash);
  if (stale)
    throw GzipIndexError(
        IndexProblem::kStale,
        path + ": " + source.name() + " changed after its checkpoint index was written");
  // Each window is checked when a read first inflates it (CheckpointSet::loadWindow), not here:
  // the checksum vouches for the bytes, and inflating every window would cost each open time in
  // proportion to the text.
  return {header, CheckpointSet(std::move(points), std::move(fd), path)};
}

}  // namespace seqseek::hts
