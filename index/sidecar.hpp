// The sidecar file beside an index (INDEX.lookup): the key lookup table and the record of the
// indexed source (its layout is in sidecar_layout.hpp). It records which index it was built
// from (size, modification and change times, device and inode, a hash of the 512-byte header)
// and its table is ignored, then rebuilt, when the index differs; every part of it carries a
// checksum, and a part found damaged makes the caller rebuild it. Lookups read it by position
// (pread), so that a process touches only the few blocks and key lines it needs, and a batch of
// keys reads each block and each stretch of the key list once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host_error.hpp"
#include "common/unique_fd.hpp"
#include "index/entry_index.hpp"
#include "index/read_file.hpp"

namespace seqseek::index {

struct IndexStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t headerHash = 0;
  std::uint64_t count = 0;
};

// Opens an index or a sidecar for reading by position, without updates of its access time when
// the caller owns it: a lookup's reads are small, and the update check costs a tenth of each.
// -1 (errno set) when it cannot be opened.
int openForLookups(const std::string& path);

// The stamp of an open index: its status and its 512-byte header.
IndexStamp stampOf(const struct stat& status, const unsigned char* header, std::uint64_t count);

struct SourceRecord {
  bool present = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t hash = 0;
  std::string kind;
  std::string path;
  bool hasTextHash = false;  // recorded by builds that read the whole text
  std::uint64_t textHash = 0;
  bool checked = false;  // the build checked its FASTA or FASTQ records
  // `hash` is XXH3 of the first and last 64 KiB (records written before it are of hashBytes).
  bool edgesXxh3 = false;
  // The file's change time, device and inode, recorded when it had not changed for a while: a
  // file that has them still, and its size and modification time, was not written since, and
  // its edges need no reading.
  bool hasIdentity = false;
  std::int64_t ctime = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// Where the sidecar of the index that `stamp` describes is kept: beside a local index
// (sidecarPath), in the cache folder for that version of a remote one (hts/remote_cache.hpp).
std::string sidecarFile(const std::string& indexPath, const IndexStamp& stamp);

// Damage found in a sidecar while it was read: the caller builds it again.
class DamagedSidecar : public Error {
 public:
  using Error::Error;
};

// The key list of an index: lines [512, end) of `file`.
struct KeyList {
  const std::string& path;
  const ReadFile& file;
  std::uint64_t end;
};

class Sidecar {
 public:
  // The sidecar of `indexPath` when it was built from the index `stamp` describes; else one with
  // neither record nor table. A record of the same index that was copied, or that grew since
  // (feature columns appended), is kept without its table.
  static Sidecar load(const std::string& indexPath, const IndexStamp& stamp);

  // Builds the table from the key list of the index, in one pass over it, and writes the sidecar
  // (with `source`) under a temporary name, then renames it. When the folder refuses the file
  // the table stays in memory and `notice` is told. `stop` (may be null) is polled as the build
  // goes; a stop raises Stopped. Raises Error when the key list does not hold exactly one line
  // per entry.
  static Sidecar build(const KeyList& keys, const std::string& indexPath, const IndexStamp& stamp,
                       const SourceRecord& source, const Notice& notice, StopPoll* stop);

  // Writes a sidecar with the source record and no table; false when the folder refuses it.
  static bool writeRecord(const std::string& indexPath, const IndexStamp& stamp,
                          const SourceRecord& source);

  const SourceRecord& source() const { return source_; }
  bool hasTable() const { return homeSlots_ != 0; }
  bool inMemory() const { return !image_.empty(); }
  std::uint64_t duplicates() const { return duplicates_; }

  // For each key of `wanted`, the entries whose key it is, in entry order, at most `most` of
  // them; each is checked against its line of the key list. The table's blocks and the key
  // list are read in order of position, each stretch once. Raises DamagedSidecar.
  void find(const KeyList& keys, std::span<const std::string_view> wanted, std::size_t most,
            std::vector<std::vector<std::uint64_t>>& out) const;
  // The entries on the probe chain of `key` that carry its 32 bits of hash, in entry order, not
  // checked against the key list: every entry of the key is among them, and another is there
  // only by a coincidence of hashes (keyIs() tells). Raises DamagedSidecar.
  void candidates(std::string_view key, std::vector<std::uint64_t>& out) const;
  // Whether key line i is exactly `key`. Raises DamagedSidecar, or Error when the index was cut
  // short.
  bool keyIs(const KeyList& keys, std::uint64_t i, std::string_view key) const;
  // Key line i, without its newline, into `out`. Raises DamagedSidecar, or Error when the index
  // was cut short.
  void keyOf(const KeyList& keys, std::uint64_t i, std::string& out) const;

  Sidecar() = default;
  Sidecar(Sidecar&&) noexcept = default;
  Sidecar& operator=(Sidecar&&) noexcept = default;

 private:
  // The record of the source from a sidecar of the first layout (header p, `got` bytes of it).
  static Sidecar loadFirstRecord(Sidecar& s, const ReadFile& file, const unsigned char* p,
                                 ssize_t got, const IndexStamp& stamp);
  // The sidecar at sidecarPath when it belongs to the index `stamp` describes; `served` for one
  // beside a remote index, whose stamp cannot be the local file's it was built from.
  static Sidecar loadFile(const std::string& sidecarPath, const IndexStamp& stamp, bool served);
  // n bytes at pos of the sidecar; raises DamagedSidecar when it is shorter.
  void readAt(std::uint64_t pos, void* out, std::size_t n) const;
  [[noreturn]] void damaged(const std::string& what) const;
  // The position of key line 16 * k, from a cache of the mark blocks read so far.
  std::uint64_t markAt(std::uint64_t k) const;

  std::string path_;
  ReadFile file_;
  std::vector<unsigned char> image_;  // the whole file, when it is kept in memory
  std::uint64_t count_ = 0;
  std::uint64_t homeSlots_ = 0;
  std::uint64_t slotBlocks_ = 0;
  std::uint64_t marksPos_ = 0;
  std::uint64_t slotsPos_ = 0;
  std::uint64_t duplicates_ = 0;
  SourceRecord source_;
  // Mark blocks read and found sound, by block number modulo their count: each line holds the
  // block's number, then its marks.
  mutable std::vector<std::uint64_t> markCache_;
};

// The sidecar of an index written under a temporary name and not yet renamed: the record of its
// source and, given the index's key list, its key lookup table, written now under a temporary
// name of their own; commit() stamps them with the index once it is in place and renames them
// beside it. Destroyed without commit(), it leaves nothing.
class PendingSidecar {
 public:
  // Builds the table of the `count` entries of `keys` (none: the record alone). A stop polled
  // through `stop` raises Stopped; raises Error as Sidecar::build does. A folder or a disk that
  // refuses the table leaves the record alone to write.
  PendingSidecar(const std::string& indexPath, const KeyList* keys, std::uint64_t count,
                 const SourceRecord& source, StopPoll* stop);
  PendingSidecar(PendingSidecar&&) noexcept;
  PendingSidecar& operator=(PendingSidecar&&) noexcept;
  ~PendingSidecar();
  // False when the folder refuses the file.
  bool commit(const IndexStamp& stamp);

 private:
  struct Parts;
  std::unique_ptr<Parts> p_;
};

}  // namespace seqseek::index
