// The sidecar file beside an index (INDEX.lookup): the key lookup table and the record of the
// indexed source. It records which index it was built from (size, modification time, a hash of
// the 512-byte header) and is ignored, then rebuilt, when the index differs. Lookups read it by
// position (pread), so that a process touches only the few slots and key lines it needs.
//
// Layout (little-endian):
//   0   8  magic "ZQRlkp" 0x01 0x00
//   8   8  index size          16  8  index mtime (ns)      24  8  hash of the index header
//   32  8  entry count         40  8  flags: 1 source recorded, 2 table present, 4 text hash,
//                                       8 records checked
//   48  8  source size         56  8  source mtime (ns)     64  8  source hash (first, last 64 KiB)
//   72  8  slot count          80  8  kind (text, zero-padded) 88  8  source path length
//   96  8  entries whose key an earlier entry has
//   104 8  hash of the source's whole text (XXH3), when flag 4 is set
//   112 .. 127 zero
//   128    entry count + 1 key line positions in the index (8 bytes each), when the table is
//   present then   slot count slots of 4 bytes: 0 empty, else entry number + 1 (linear probing)
//   then   the source path
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unique_fd.hpp"
#include "index/entry_index.hpp"
#include "index/huge_array.hpp"

namespace seqseek::index {

struct IndexStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t headerHash = 0;
  std::uint64_t count = 0;
};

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
};

class Sidecar {
 public:
  // The sidecar of `indexPath` when it was built from the index `stamp` describes; else one with
  // neither record nor table.
  static Sidecar load(const std::string& indexPath, const IndexStamp& stamp);

  // Builds the table from the key list [512, keyListEnd) of the index open on `indexFd`, in one
  // pass, and writes the sidecar (with `source`) under a temporary name, then renames it. When
  // the folder refuses the file the table stays in memory and `notice` is told. Raises Error
  // when the key list does not hold exactly one line per entry.
  static Sidecar build(const std::string& indexPath, int indexFd, const IndexStamp& stamp,
                       std::uint64_t keyListEnd, const SourceRecord& source, const Notice& notice);

  // Writes a sidecar with the source record and no table; false when the folder refuses it.
  static bool writeRecord(const std::string& indexPath, const IndexStamp& stamp,
                          const SourceRecord& source);

  const SourceRecord& source() const { return source_; }
  bool hasTable() const { return slotCount_ != 0; }
  bool inMemory() const { return !memSlots_.empty(); }
  std::uint64_t slotCount() const { return slotCount_; }
  std::uint64_t duplicates() const { return duplicates_; }
  // Key line i spans [first, second - 1) in the index (the second position is past its newline).
  std::pair<std::uint64_t, std::uint64_t> keyLine(std::uint64_t i) const;
  // Calls visit(entry) for each entry on the probe chain of `hash`, in order, until visit
  // returns false or the chain ends.
  template <class Visit>
  void probe(std::uint64_t hash, Visit visit) const {
    std::uint32_t run[16];
    for (std::uint64_t s = hash & (slotCount_ - 1);;) {
      std::size_t n = readSlots(s, run, 16);
      for (std::size_t k = 0; k < n; ++k) {
        if (run[k] == 0 || !visit(std::uint64_t{run[k]} - 1)) return;
      }
      s = (s + n) & (slotCount_ - 1);
    }
  }

 private:
  // Up to `most` slots from s on, without wrapping; at least one.
  std::size_t readSlots(std::uint64_t s, std::uint32_t* out, std::size_t most) const;
  void readAt(std::uint64_t pos, void* out, std::size_t n) const;

  std::string path_;
  UniqueFd fd_;
  std::vector<std::uint64_t> memKeyPos_;
  HugeArray<std::uint32_t> memSlots_;
  std::uint64_t count_ = 0;
  std::uint64_t slotCount_ = 0;
  std::uint64_t duplicates_ = 0;
  SourceRecord source_;
};

}  // namespace seqseek::index
